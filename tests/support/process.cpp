/*
 * Runs a program as a child of the test. The constructor forks, execs and returns once the exec is
 * known to have worked; after that the child's output moves from the pipe into output_ just while
 * one of the reading or waiting methods runs. Wait reaps the child once and keeps its status, and
 * reaped_ then stops Signal and the destructor from signalling a pid that the kernel may have
 * given to another process.
 */
#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

extern char** environ;

namespace testing_support {

Child::Child(const std::vector<std::string>& argv, int fd3, const std::vector<std::string>& env,
             int err_fd) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  // Carries errno from a failed exec; closed unread by a successful one.
  int status_pipe[2];
  if (::pipe2(status_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  // The argument and environment arrays are built before the fork: allocating in the child could
  // hang on a heap lock that another thread held at that moment.
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> environment;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    bool replaced = false;
    // The name is compared with its '=' included: an extra "PATH=/x" matches on the five
    // characters "PATH=", so a variable such as PATHS stays.
    for (const std::string& extra : env)
      replaced |= entry.compare(0, extra.find('=') + 1, extra, 0, extra.find('=') + 1) == 0;
    if (!replaced) environment.push_back(entry);
  }
  environment.insert(environment.end(), env.begin(), env.end());
  std::vector<char*> envp;
  for (std::string& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  const pid_t parent = ::getpid();
  pid_ = ::fork();
  if (pid_ == 0) {
    // Only async-signal-safe calls from here to the exec. The child dies with the test: a
    // test binary that crashes (or is killed) leaves no program behind holding a pty path
    // that a later test's pty is given.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the test died between the fork and the prctl, no death signal would come any more; a
    // changed parent pid shows that case.
    if (::getppid() != parent) ::_exit(127);
    // The child starts with no signal blocked, whatever the test runner blocks.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::dup2(fds[1], 1);
    if (fd3 >= 0) ::dup2(fd3, 3);
    if (err_fd >= 0) ::dup2(err_fd, 2);
    ::execve(args[0], args.data(), envp.data());
    const int error = errno;
    ssize_t ignored = ::write(status_pipe[1], &error, sizeof error);
    (void)ignored;
    ::_exit(127);
  }
  const int fork_error = errno;
  ::close(fds[1]);
  ::close(status_pipe[1]);
  out_fd_ = fds[0];
  if (pid_ < 0) {
    ::close(status_pipe[0]);
    ::close(out_fd_);
    throw std::runtime_error("fork failed for " + argv[0] + ": " + std::to_string(fork_error));
  }
  // A successful exec closes the child's write end, so the read gives 0; a failed one delivers its
  // errno. The parent's own write end has to be closed before this, or the read would never see
  // the end of the pipe.
  int exec_error = 0;
  ssize_t got;
  do {
    got = ::read(status_pipe[0], &exec_error, sizeof exec_error);
  } while (got < 0 && errno == EINTR);
  ::close(status_pipe[0]);
  if (got > 0) {
    ::waitpid(pid_, nullptr, 0);
    ::close(out_fd_);
    throw std::runtime_error("could not start " + argv[0] + ": errno " +
                             std::to_string(exec_error));
  }
}

Child::~Child() {
  if (!reaped_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (out_fd_ >= 0) ::close(out_fd_);
}

// A time-out, the end of output and an error all give false, so callers can't tell them apart
// here.
bool Child::ReadSome(int timeout_ms) {
  pollfd p{out_fd_, POLLIN, 0};
  int n = ::poll(&p, 1, timeout_ms);
  if (n <= 0) return false;
  char buf[4096];
  ssize_t got = ::read(out_fd_, buf, sizeof buf);
  if (got <= 0) return false;
  output_.append(buf, static_cast<size_t>(got));
  return true;
}

bool Child::WaitForOutput(const std::string& text, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (output_.find(text) == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // The time left is worked out anew each round, so a program that keeps printing other text
    // cannot stretch the wait beyond timeout.
    if (left.count() <= 0 || !ReadSome(static_cast<int>(left.count()))) {
      return output_.find(text) != std::string::npos;
    }
  }
  return true;
}

void Child::Drain() {
  while (ReadSome(0)) {
  }
}

void Child::Signal(int sig) {
  if (!reaped_) ::kill(pid_, sig);
}

int Child::Wait(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!reaped_) {
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      reaped_ = true;
      // Exit status 3 is kept as 3, and an end by SIGKILL as -9.
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) return -1;
    // Reading while waiting keeps a child from blocking on a full pipe. Once the output has ended,
    // ReadSome returns at once, and the sleep keeps this loop from spinning.
    if (!ReadSome(20)) ::usleep(10000);
  }
  // What the child wrote just before it ended can still be in the pipe.
  while (ReadSome(0)) {
  }
  return status_;
}

std::string DockrunBinary() {
  const char* bin = std::getenv("DOCKRUN_BIN");
  return bin ? bin : DOCKRUN_DEFAULT_BIN;
}

int WaitForPortLine(Child& server, const std::string& what,
                    const std::function<std::string()>& error_output) {
  // Waiting for the newline makes sure the whole number has arrived before it is parsed.
  if (!server.WaitForOutput("\n", std::chrono::seconds(10)) ||
      server.output().compare(0, 5, "PORT ") != 0) {
    const std::string output = server.output();
    server.Signal(SIGKILL);
    server.Wait(std::chrono::seconds(5));
    throw std::runtime_error(what + " reported no port within 10 s; its output: [" + output +
                             "], its error output: [" + error_output() + "]");
  }
  const int port = std::atoi(server.output().c_str() + 5);
  if (port <= 0) throw std::runtime_error(what + " said " + server.output());
  return port;
}

}  // namespace testing_support
