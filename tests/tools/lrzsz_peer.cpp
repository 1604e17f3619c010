#include "lrzsz_peer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace testing_support {
namespace {

bool WriteAll(int fd, const char* bytes, size_t n, bool socket) {
  while (n > 0) {
    // MSG_NOSIGNAL: a program that has already exited must not kill the test with SIGPIPE.
    ssize_t put = socket ? ::send(fd, bytes, n, MSG_NOSIGNAL) : ::write(fd, bytes, n);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    bytes += put;
    n -= static_cast<size_t>(put);
  }
  return true;
}

}  // namespace

LrzszPeer::LrzszPeer(int line_fd, const std::string& dir,
                     const std::vector<std::string>& program)
    : line_fd_(line_fd) {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
    throw std::runtime_error("socketpair failed");
  socket_.reset(pair[0]);
  base::UniqueFd theirs(pair[1]);
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  wake_read_.reset(wake[0]);
  wake_write_.reset(wake[1]);
  // The program's end must survive exec, and only in this one child: an inheritable copy
  // exists just while the child is being started (the tests start children from one thread).
  base::UniqueFd inheritable(::fcntl(theirs.get(), F_DUPFD, 10));
  if (!inheritable) throw std::runtime_error("dup failed");
  const std::string fd = std::to_string(inheritable.get());
  // Standard error goes to the Child's pipe first, then input and output to the socket.
  std::vector<std::string> argv = {
      "/bin/sh", "-c", "cd \"$1\" && shift && exec \"$@\" 2>&1 <&" + fd + " >&" + fd + " " + fd +
                           ">&-",
      "sh", dir};
  argv.insert(argv.end(), program.begin(), program.end());
  child_ = std::make_unique<Child>(argv);
  inheritable.reset();
  theirs.reset();  // the program's exit must read as end of file here
  pump_ = std::thread([this] { Pump(); });
}

LrzszPeer::~LrzszPeer() {
  child_->Signal(SIGKILL);
  StopPump();
}

void LrzszPeer::StopPump() {
  if (!pump_.joinable()) return;
  char b = 0;
  (void)!::write(wake_write_.get(), &b, 1);
  pump_.join();
}

void LrzszPeer::Pump() {
  char buf[4096];
  for (;;) {
    pollfd p[3] = {{socket_.get(), POLLIN, 0}, {line_fd_, POLLIN, 0}, {wake_read_.get(), POLLIN, 0}};
    if (::poll(p, 3, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (p[2].revents) return;
    if (p[0].revents) {
      ssize_t n = ::read(socket_.get(), buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;  // the program has exited: its last bytes are through
      if (!WriteAll(line_fd_, buf, static_cast<size_t>(n), false)) return;
    }
    if (p[1].revents & POLLIN) {
      ssize_t n = ::read(line_fd_, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      if (!WriteAll(socket_.get(), buf, static_cast<size_t>(n), true)) return;
    } else if (p[1].revents) {
      return;  // the line hung up
    }
  }
}

int LrzszPeer::Wait(std::chrono::milliseconds timeout) {
  int status = child_->Wait(timeout);
  if (status == -1) {
    StopPump();
  } else if (pump_.joinable()) {
    // The program is gone, so its socket reads as end of file once its last bytes (rx's
    // final ACK, say) have been passed on: waking the pump now could drop them.
    pump_.join();
  }
  return status;
}

}  // namespace testing_support
