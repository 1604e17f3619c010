// Several lines on one PC at once: one dockrun per line (-Z0, -Z1, ...), each on its own
// pseudo-terminal pair, and on each a terminal that moves files both ways by XMODEM and asks
// VERSION between the transfers. Reports every line's command round trips against the budget
// (inter-character delay + the 20 ms reply pause + a margin) and its transfers. Pin it, and
// with it the programs it starts, with taskset to see how the lines share few cores.
//
//   bench_lines DOCKRUN_BINARY [LINES] [ROUNDS] [FILE_BYTES] [INTERCHARDELAY_MS] [MARGIN_MS]
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "dockterm/line.h"
#include "dockterm/terminal.h"
#include "dockterm/transfer.h"

// Measures how several dockrun processes share one machine. For every line, main links two
// pseudo-terminals with socat, writes an ini and a data file into a fresh temporary directory, and
// starts the program on one end. One thread per line then runs Terminal on the other end and fills
// its own LineRun. Main reads the results only after joining every thread, so they need no lock.
// The exit status is 0 only when every line stayed within the budget.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

struct LineRun {
  std::string device;  // the terminal's end
  std::vector<double> round_trips_ms;
  // If the line cannot be opened, these stay zero and round_trips_ms stays empty, which main
  // reports as OVER.
  int transfers_ok = 0, transfers_failed = 0, wrong_replies = 0;
  double transfer_seconds = 0;
};

void Terminal(LineRun& run, const std::string& home, int n, int rounds) {
  std::string error;
  std::optional<dockterm::Line> line = dockterm::Line::Open(run.device, 57600, &error);
  if (!line) {
    std::fprintf(stderr, "line %d: %s\n", n, error.c_str());
    return;
  }
  std::FILE* quiet = std::fopen("/dev/null", "w");
  dockterm::TerminalSettings settings;
  settings.gap_ms = 100;
  dockterm::Terminal terminal(*line, settings, quiet, quiet);
  // The last byte is the low byte of the sum of the characters after the STX: VERSION adds up to
  // 0x226, so 0x26; the reply's 0V5.05 gives 0x14E, so 0x4E. The reply literal is split after \x02
  // because the hex escape would otherwise take in the following 0.
  const std::string packet("\x02VERSION\x26", 9);
  const std::string reply("\x02" "0V5.05\x4e", 8);
  const std::string mine = home + "/data" + std::to_string(n) + ".bin";
  const std::string back = home + "/back" + std::to_string(n) + ".bin";
  for (int i = 0; i < rounds; ++i) {
    auto start = Clock::now();
    line->WriteAll(packet);
    dockterm::ReadResult got = line->Read(reply.size(), 8000, 1000);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (got.bytes != reply) ++run.wrong_replies;
    // With ROUNDS at 1 no time is kept, and the line counts as OVER.
    if (i > 0) run.round_trips_ms.push_back(ms);  // the first one wakes the program
    dockterm::TransferRequest request;
    // Even rounds send and odd rounds receive under the same remote name, so round 1 asks for the
    // file that round 0 sent.
    request.verb = i % 2 == 0 ? dockterm::TransferRequest::Verb::kSend
                              : dockterm::TransferRequest::Verb::kRecv;
    request.local = i % 2 == 0 ? mine : back;
    request.remote = "line" + std::to_string(n) + ".bin";
    auto transfer_start = Clock::now();
    const bool ok = dockterm::RunTransfer(terminal, request) == dockterm::Outcome::kOk;
    run.transfer_seconds += std::chrono::duration<double>(Clock::now() - transfer_start).count();
    (ok ? run.transfers_ok : run.transfers_failed)++;
  }
  std::fclose(quiet);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr,
                 "usage: %s DOCKRUN_BINARY [LINES] [ROUNDS] [FILE_BYTES] [INTERCHARDELAY_MS] "
                 "[MARGIN_MS]\n",
                 argv[0]);
    return 2;
  }
  const int lines = argc > 2 ? std::atoi(argv[2]) : 4;
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 20;
  const size_t bytes = argc > 4 ? std::strtoul(argv[4], nullptr, 10) : 262144;
  const int delay = argc > 5 ? std::atoi(argv[5]) : 50;
  const int margin = argc > 6 ? std::atoi(argv[6]) : 10;

  char home_template[] = "/tmp/dockrun-lines-XXXXXX";
  if (!::mkdtemp(home_template)) return 1;
  const std::string home = home_template;
  // Sized once, before the threads start: each thread holds a reference to its element, which a
  // later resize could leave dangling.
  std::vector<LineRun> runs(static_cast<size_t>(lines));
  std::vector<pid_t> pids, line_pids;
  // The fixed seed gives the same data on every run, while the lines' files differ because they
  // draw on one generator in turn.
  std::mt19937 random(7);
  for (int n = 0; n < lines; ++n) {
    // The line: two linked pseudo-terminals, one end for the program, one for the terminal.
    const std::string pc = home + "/pc" + std::to_string(n);
    const std::string term = home + "/term" + std::to_string(n);
    const std::string a = "pty,raw,echo=0,link=" + pc, b = "pty,raw,echo=0,link=" + term;
    const char* socat[] = {"socat", a.c_str(), b.c_str(), nullptr};
    pid_t line_pid;
    if (::posix_spawnp(&line_pid, "socat", nullptr, nullptr, const_cast<char**>(socat), environ) !=
        0) {
      std::fprintf(stderr, "socat did not start\n");
      return 1;
    }
    line_pids.push_back(line_pid);
    // Waits for both links, at most 100 times 50 ms, or 5 s, and then goes on either way.
    for (int i = 0; i < 100 && (::access(pc.c_str(), F_OK) != 0 || ::access(term.c_str(), F_OK) != 0); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    runs[static_cast<size_t>(n)].device = term;
    // The unnamed stream is closed at the end of the statement, so the file is complete before the
    // program starts.
    std::ofstream(home + "/line" + std::to_string(n) + ".ini")
        << "[setup]\r\nconnect=direct\r\ncommdevice=" << pc << "\r\ninterchardelay=" << delay
        << "\r\nlogfile=OFF\r\n";
    std::string data(bytes, '\0');
    for (char& c : data) c = static_cast<char>(random());
    std::ofstream(home + "/data" + std::to_string(n) + ".bin", std::ios::binary) << data;
    const std::string home_arg = "--home=" + home;
    const std::string z = "-Z" + std::to_string(n);
    const std::string ini = "-Iline" + std::to_string(n) + ".ini";
    const char* args[] = {argv[1], "--headless", home_arg.c_str(), z.c_str(), ini.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only the program's standard output is dropped, keeping the report readable; its standard
    // error still shows.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    if (::posix_spawn(&pid, argv[1], &actions, nullptr, const_cast<char**>(args), environ) != 0)
      return 1;
    pids.push_back(pid);
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));  // the programs open their lines

  auto start = Clock::now();
  std::vector<std::thread> terminals;
  for (int n = 0; n < lines; ++n)
    terminals.emplace_back(Terminal, std::ref(runs[static_cast<size_t>(n)]), home, n, rounds);
  for (std::thread& t : terminals) t.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  // All programs get the signal before the first wait, so they shut down side by side. The socat
  // processes go last, keeping the pseudo-terminals up until the programs have exited.
  for (pid_t pid : pids) ::kill(pid, SIGTERM);
  for (pid_t pid : pids) ::waitpid(pid, nullptr, 0);
  for (pid_t pid : line_pids) ::kill(pid, SIGTERM);
  for (pid_t pid : line_pids) ::waitpid(pid, nullptr, 0);

  // With the defaults this is 50 + 20 + 10 = 80 ms.
  const double budget = delay + 20 + margin;
  bool within = true;
  std::printf("%d lines, %d rounds each (VERSION, then a %zu-byte XMODEM transfer, send and "
              "receive in turn), %.1f s in all\n",
              lines, rounds, bytes, seconds);
  std::printf("round-trip budget: interchardelay %d + 20 ms pause + %d ms = %.0f ms\n", delay,
              margin, budget);
  for (int n = 0; n < lines; ++n) {
    LineRun& r = runs[static_cast<size_t>(n)];
    // Sorting puts the worst time at the back and the median in the middle: the default 20 rounds
    // leave 19 times, and index 9 is the median. For an even number it is the upper of the two
    // middle ones.
    std::sort(r.round_trips_ms.begin(), r.round_trips_ms.end());
    const double worst = r.round_trips_ms.empty() ? 0 : r.round_trips_ms.back();
    const double median = r.round_trips_ms.empty() ? 0 : r.round_trips_ms[r.round_trips_ms.size() / 2];
    // The worst round trip decides, not the median, so a single late reply puts the line over.
    const bool ok = !r.round_trips_ms.empty() && worst <= budget && r.wrong_replies == 0 &&
                    r.transfers_failed == 0;
    within = within && ok;
    // The time includes failed transfers but the bytes only successful ones, so failures lower the
    // rate. For example, 20 good transfers of 262144 bytes in 100 s give 51.2 KiB/s.
    const double rate = r.transfer_seconds > 0
                            ? static_cast<double>(bytes) * r.transfers_ok / r.transfer_seconds / 1024
                            : 0;
    std::printf("line %d: round trip median %.1f ms, worst %.1f ms; %d wrong replies; "
                "transfers %d ok, %d failed, %.0f KiB/s -> %s\n",
                n + 1, median, worst, r.wrong_replies, r.transfers_ok, r.transfers_failed, rate,
                ok ? "within" : "OVER");
  }
  const std::string cleanup = "rm -rf " + home;
  if (std::system(cleanup.c_str()) != 0) {
  }
  return within ? 0 : 1;
}
