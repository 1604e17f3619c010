#include "lrzsz_peer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

extern char** environ;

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

LrzszPeer::LrzszPeer(int line_fd, const std::string& dir, const std::vector<std::string>& program)
    : line_fd_(line_fd) {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
    throw std::runtime_error("socketpair failed");
  socket_.reset(pair[0]);
  base::UniqueFd theirs(pair[1]);
  int pipe[2];
  if (::pipe2(pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  errors_.reset(pipe[0]);
  base::UniqueFd error_end(pipe[1]);
  if (::pipe2(pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  wake_read_.reset(pipe[0]);
  wake_write_.reset(pipe[1]);

  // dup2 onto 0, 1 and 2 clears close-on-exec there, so the program gets its ends and
  // nothing else of ours.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, theirs.get(), 0);
  posix_spawn_file_actions_adddup2(&actions, theirs.get(), 1);
  posix_spawn_file_actions_adddup2(&actions, error_end.get(), 2);
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  std::vector<char*> args;
  for (const std::string& a : program) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  int rc = ::posix_spawnp(&pid_, args[0], &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) throw std::runtime_error("cannot start " + program[0]);
  // Only the program may hold its ends: its exit must read as end of file here.
  theirs.reset();
  error_end.reset();
  pump_ = std::thread([this] { Pump(); });
}

LrzszPeer::~LrzszPeer() {
  if (!reaped_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  StopPump();
}

std::string LrzszPeer::messages() {
  std::lock_guard<std::mutex> lock(mutex_);
  return messages_;
}

void LrzszPeer::StopPump() {
  if (!pump_.joinable()) return;
  char b = 0;
  (void)!::write(wake_write_.get(), &b, 1);
  pump_.join();
}

void LrzszPeer::Pump() {
  char buf[4096];
  bool errors_open = true;
  for (;;) {
    pollfd p[4] = {{socket_.get(), POLLIN, 0},
                   {line_fd_, POLLIN, 0},
                   {wake_read_.get(), POLLIN, 0},
                   {errors_open ? errors_.get() : -1, POLLIN, 0}};
    if (::poll(p, 4, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (p[2].revents) return;
    if (p[3].revents) {
      ssize_t n = ::read(errors_.get(), buf, sizeof buf);
      if (n > 0) {
        std::lock_guard<std::mutex> lock(mutex_);
        messages_.append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        errors_open = false;
      }
    }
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
  auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  while (!reaped_) {
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      reaped_ = true;
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      StopPump();
      return -1;
    }
    ::usleep(10000);
  }
  // The program is gone, so its socket reads as end of file once its last bytes (rx's final
  // ACK, say) have been passed on: waking the pump before that could drop them.
  if (pump_.joinable()) pump_.join();
  return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

}  // namespace testing_support
