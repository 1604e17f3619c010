/*
 * Makes loopback peers and process checks straight from system calls, so that the tests do not
 * judge the socket layer by its own answers. Sockets are bound to port 0, the kernel picks the
 * port, and getsockname reads it back; a listener keeps that port, while the free-port probe
 * closes its socket and returns only the number. A second thread supplies the signals and shares
 * an atomic stop flag and counter with its owner. A failed set-up step aborts the program.
 */
#include "loopback.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace net_test {
namespace {

sockaddr_in Loopback(int port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sa.sin_port = htons(static_cast<uint16_t>(port));
  return sa;
}

int BoundPort(int fd) {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) std::abort();
  return ntohs(sa.sin_port);
}

// A real handler is needed: the default action of SIGUSR1 ends the process, and an ignored signal
// would interrupt nothing.
void Nothing(int) {}

}  // namespace

Listener::Listener() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  sockaddr_in sa = Loopback(0);
  if (!fd_ || ::bind(fd_.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
      ::listen(fd_.get(), 16) != 0)
    std::abort();
  port_ = BoundPort(fd_.get());
}

base::UniqueFd Listener::Accept(int timeout_ms) {
  pollfd p{fd_.get(), POLLIN, 0};
  // A time-out gives 0 and a failed poll -1, an interrupted one included; the caller gets an empty
  // descriptor for both.
  if (::poll(&p, 1, timeout_ms) != 1) return {};
  return base::UniqueFd(::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
}

int FreePort() {
  base::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in sa = Loopback(0);
  if (!fd || ::bind(fd.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) std::abort();
  return BoundPort(fd.get());
}

int OpenDescriptors() {
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) std::abort();
  int count = 0;
  while (dirent* e = ::readdir(dir))
    if (e->d_name[0] != '.') ++count;
  ::closedir(dir);
  return count - 1;  // the directory's own descriptor
}

bool IsOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

bool IsCloseOnExec(int fd) {
  int flags = ::fcntl(fd, F_GETFD);
  return flags != -1 && (flags & FD_CLOEXEC);
}

std::string ReadSlowly(int fd, size_t piece, std::chrono::microseconds pause) {
  std::string all;
  std::string buf(piece, '\0');
  for (;;) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    // The end of the stream and a read error both finish the loop, and what came before is
    // returned.
    if (n <= 0) return all;
    all.append(buf.data(), static_cast<size_t>(n));
    std::this_thread::sleep_for(pause);
  }
}

// The target is taken here, on the constructing thread; inside the lambda pthread_self() would
// name the sending thread.
SignalStorm::SignalStorm(std::chrono::milliseconds period) : target_(::pthread_self()) {
  struct sigaction sa {};
  sa.sa_handler = Nothing;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART
  ::sigaction(SIGUSR1, &sa, nullptr);
  thread_ = std::thread([this, period] {
    const auto end = Clock::now() + std::chrono::seconds(3);
    while (!stop_.load() && Clock::now() < end) {
      ::pthread_kill(target_, SIGUSR1);
      sent_.fetch_add(1);
      std::this_thread::sleep_for(period);
    }
  });
}

SignalStorm::~SignalStorm() {
  stop_.store(true);
  // The thread uses this object's members, so it must have ended before they are destroyed.
  thread_.join();
}

}  // namespace net_test
