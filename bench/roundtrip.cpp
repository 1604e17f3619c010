// Command round trip over a pseudo-terminal pair: the time from the first byte of a VERSION
// packet written by the terminal to the last byte of the reply, with dockrun headless on the
// other end. The packet's end is only known when the line falls quiet, so the floor is the
// inter-character delay plus the fixed 20 ms pause before every reply; the budget adds 2 ms.
//
//   bench_roundtrip DOCKRUN_BINARY [INTERCHARDELAY_MS] [ROUNDS]
//   bench_roundtrip --device DEVICE [ROUNDS]
//
// With --device the terminal's end of a line that dockrun already serves is used as it is
// (a paced line, a cradle behind a device server), and only the figures are printed.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

bool ReadExactly(int fd, size_t len, int timeout_ms, std::string& out) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  out.clear();
  while (out.size() < len) {
    int left = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, left) <= 0) continue;
    char buf[256];
    ssize_t n = ::read(fd, buf, std::min(sizeof buf, len - out.size()));
    if (n <= 0) return false;
    out.append(buf, static_cast<size_t>(n));
  }
  return true;
}

// Rounds of VERSION and its reply on fd, the first three left out as warm-up; the times in
// ms, sorted. False on a missing or wrong reply.
bool Measure(int fd, int rounds, std::vector<double>& ms) {
  const std::string packet("\x02VERSION\x26", 9);
  const std::string reply("\x02" "0V5.05\x4e", 8);
  std::string got;
  for (int i = 0; i < rounds + 3; ++i) {
    auto start = Clock::now();
    if (::write(fd, packet.data(), packet.size()) != static_cast<ssize_t>(packet.size()))
      return false;
    if (!ReadExactly(fd, reply.size(), 8000, got) || got != reply) {
      std::fprintf(stderr, "no or wrong reply in round %d\n", i);
      return false;
    }
    double elapsed = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (i >= 3) ms.push_back(elapsed);  // the first rounds warm up the program
  }
  std::sort(ms.begin(), ms.end());
  return true;
}

// The nearest-rank percentile of sorted times.
double Percentile(const std::vector<double>& ms, int pct) {
  size_t rank = (ms.size() * static_cast<size_t>(pct) + 99) / 100;
  return ms[std::max<size_t>(rank, 1) - 1];
}

void PrintFigures(const std::vector<double>& ms) {
  std::printf("round trip over %zu rounds: min %.2f  median %.2f  p95 %.2f  max %.2f ms\n",
              ms.size(), ms.front(), ms[ms.size() / 2], Percentile(ms, 95), ms.back());
}

// The terminal's end of a line already served: raw, as the terminal simulator sets it.
int OnDevice(const char* device, int rounds) {
  int fd = ::open(device, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    std::perror(device);
    return 1;
  }
  termios t;
  if (::tcgetattr(fd, &t) == 0) {
    ::cfmakeraw(&t);
    ::tcsetattr(fd, TCSANOW, &t);
  }
  std::vector<double> ms;
  const bool ok = Measure(fd, rounds, ms);
  ::close(fd);
  if (!ok) return 1;
  PrintFigures(ms);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || (std::string(argv[1]) == "--device" && argc < 3)) {
    std::fprintf(stderr,
                 "usage: %s DOCKRUN_BINARY [INTERCHARDELAY_MS] [ROUNDS]\n"
                 "       %s --device DEVICE [ROUNDS]\n",
                 argv[0], argv[0]);
    return 2;
  }
  if (std::string(argv[1]) == "--device")
    return OnDevice(argv[2], argc > 3 ? std::atoi(argv[3]) : 50);
  int delay = argc > 2 ? std::atoi(argv[2]) : 20;
  int rounds = argc > 3 ? std::atoi(argv[3]) : 50;

  int master, slave;
  char name[256];
  if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) return 1;
  termios t;
  ::tcgetattr(slave, &t);
  ::cfmakeraw(&t);
  ::tcsetattr(slave, TCSANOW, &t);
  ::close(slave);

  char home[] = "/tmp/dockrun-bench-XXXXXX";
  if (!::mkdtemp(home)) return 1;
  std::ofstream(std::string(home) + "/dockrun.ini")
      << "[setup]\r\nconnect=direct\r\ncommdevice=" << name << "\r\ninterchardelay=" << delay
      << "\r\n";
  std::string home_arg = std::string("--home=") + home;
  const char* args[] = {argv[1], "--headless", home_arg.c_str(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  if (::posix_spawn(&pid, argv[1], &actions, nullptr, const_cast<char**>(args), environ) != 0)
    return 1;
  ::usleep(500 * 1000);  // the program opens and configures its end

  std::vector<double> ms;
  if (!Measure(master, rounds, ms)) {
    ::kill(pid, SIGKILL);
    return 1;
  }
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  std::string cleanup = std::string("rm -rf ") + home;
  if (std::system(cleanup.c_str()) != 0) {
  }

  double budget = delay + 20 + 2;
  double median = ms[ms.size() / 2];
  std::printf("interchardelay %d ms; ", delay);
  PrintFigures(ms);
  std::printf("budget (interchardelay + 20 ms pause + 2 ms): %.0f ms -> median %s\n", budget,
              median <= budget ? "within" : "OVER");
  return median <= budget ? 0 : 1;
}
