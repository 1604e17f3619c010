#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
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
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  if (fd3 >= 0) posix_spawn_file_actions_adddup2(&actions, fd3, 3);
  if (err_fd >= 0) posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
  // The child starts with no signal blocked, whatever the test runner blocks.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> environment;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    bool replaced = false;
    for (const std::string& extra : env)
      replaced |= entry.compare(0, extra.find('=') + 1, extra, 0, extra.find('=') + 1) == 0;
    if (!replaced) environment.push_back(entry);
  }
  environment.insert(environment.end(), env.begin(), env.end());
  std::vector<char*> envp;
  for (std::string& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  int rc = ::posix_spawn(&pid_, args[0], &actions, &attr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(fds[1]);
  out_fd_ = fds[0];
  if (rc != 0) throw std::runtime_error("posix_spawn failed for " + argv[0]);
}

Child::~Child() {
  if (!reaped_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (out_fd_ >= 0) ::close(out_fd_);
}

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
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) return -1;
    if (!ReadSome(20)) ::usleep(10000);
  }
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
