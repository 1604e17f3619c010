#include "dockipd/load.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "base/strprintf.h"
#include "dockipd/reply.h"

namespace dockipd {
namespace {

using Clock = std::chrono::steady_clock;

// The reply text holds the program's first line up to this many characters.
constexpr size_t kLineMax = 120;
// How long a program may still take once the server itself stops.
constexpr std::chrono::milliseconds kStopGrace{300};
// Without a pidfd, the end of a program is looked for this often.
constexpr int kReapStepMs = 10;

int MillisLeft(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

int Program::Start(const Tree& tree, const TreePath& program, const std::string& cwd,
                   const std::string& argument, int stop_fd, std::unique_ptr<Program>* out,
                   std::string* text) {
  if (!program.names_entry) return kNameRefused;
  const size_t slash = program.path.rfind('/');
  const std::string base =
      slash == std::string::npos ? program.path : program.path.substr(slash + 1);
  int err = 0;
  // O_PATH: a program that may be run but not read is still found.
  base::UniqueFd exe = tree.Open(program.path, O_PATH, &err);
  if (!exe) return LookupCode(err, kCannotStart);
  struct stat st;
  if (::fstat(exe.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    *text = "not a program file: " + base;
    return kCannotStart;
  }
  base::UniqueFd dir = tree.Open(cwd, O_PATH | O_DIRECTORY, &err);
  if (!dir) return kNotFound;
  base::UniqueFd null(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  int out_pipe[2], status_pipe[2];
  if (!null || ::pipe2(out_pipe, O_CLOEXEC) != 0) {
    *text = std::string("cannot start ") + base + ": " + std::strerror(errno);
    return kCannotStart;
  }
  base::UniqueFd out_read(out_pipe[0]), out_write(out_pipe[1]);
  if (::pipe2(status_pipe, O_CLOEXEC) != 0) {
    *text = std::string("cannot start ") + base + ": " + std::strerror(errno);
    return kCannotStart;
  }
  base::UniqueFd status_read(status_pipe[0]), status_write(status_pipe[1]);

  // Everything the child needs is made before the fork: it may not allocate.
  std::vector<std::string> args{base};
  if (!argument.empty()) args.push_back(argument);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  static char kPath[] = "PATH=/usr/bin:/bin";
  char* envp[] = {kPath, nullptr};
  sigset_t no_signals;
  sigemptyset(&no_signals);
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  const int exe_fd = exe.get(), dir_fd = dir.get(), null_fd = null.get();
  const int out_fd = out_write.get(), status_fd = status_write.get();

  const pid_t pid = ::fork();
  if (pid < 0) {
    *text = std::string("cannot start ") + base + ": " + std::strerror(errno);
    return kCannotStart;
  }
  if (pid == 0) {
    // The child: async-signal-safe calls only, then exec or _exit.
    ::setpgid(0, 0);
    // The server blocks SIGTERM and SIGINT in every thread and ignores SIGPIPE; the
    // program starts with neither.
    ::sigprocmask(SIG_SETMASK, &no_signals, nullptr);
    ::sigaction(SIGPIPE, &default_action, nullptr);
    if (::dup2(null_fd, STDIN_FILENO) >= 0 && ::dup2(out_fd, STDOUT_FILENO) >= 0 &&
        ::fchdir(dir_fd) == 0 && ::fcntl(exe_fd, F_SETFD, 0) == 0)
      ::execveat(exe_fd, "", argv.data(), envp, AT_EMPTY_PATH);
    const int e = errno;
    (void)!::write(status_fd, &e, sizeof e);
    ::_exit(127);
  }
  // Also here, so that a Stop right after the start cannot miss the group.
  ::setpgid(pid, pid);
  out_write.reset();
  status_write.reset();
  int exec_errno = 0;
  ssize_t n;
  do {
    n = ::read(status_read.get(), &exec_errno, sizeof exec_errno);
  } while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(sizeof exec_errno)) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    *text = "cannot start " + base + ": " + std::strerror(exec_errno);
    return kCannotStart;
  }
  std::unique_ptr<Program> p(new Program);
  p->pid_ = pid;
  // Through syscall: glibc 2.36's sys/pidfd.h declares pidfd_open without C linkage.
  p->pidfd_.reset(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  (void)::fcntl(out_read.get(), F_SETFL, O_NONBLOCK);
  p->output_ = std::move(out_read);
  p->stop_fd_ = stop_fd;
  *out = std::move(p);
  return kOk;
}

Program::~Program() {
  if (!reaped_) Stop(kGrace);
}

bool Program::TryReap() {
  if (reaped_) return true;
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
  reaped_ = true;
  status_ = status;
  return true;
}

void Program::ReadOutput() {
  char buf[4096];
  while (output_) {
    const ssize_t n = ::read(output_.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) output_.reset();
      return;
    }
    // Only the first line is kept; the rest is read all the same, so that a chatty program
    // never blocks on a full pipe.
    for (ssize_t i = 0; i < n && !line_done_; ++i) {
      if (buf[i] == '\n' || first_line_.size() == kLineMax) {
        line_done_ = true;
      } else {
        first_line_ += buf[i];
      }
    }
  }
}

bool Program::Wait(int ms, std::string* answer) {
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    if (TryReap()) {
      ReadOutput();  // what the program wrote before it ended
      *answer = Final();
      return true;
    }
    const int left = MillisLeft(deadline);
    if (left == 0) return false;
    pollfd fds[3];
    nfds_t count = 0;
    fds[count++] = {stop_fd_, POLLIN, 0};
    if (pidfd_) fds[count++] = {pidfd_.get(), POLLIN, 0};
    if (output_) fds[count++] = {output_.get(), POLLIN, 0};
    if (::poll(fds, count, pidfd_ ? left : std::min(left, kReapStepMs)) < 0 && errno != EINTR)
      return false;
    if (fds[0].revents) return false;  // the server stops; the connection ends next
    ReadOutput();
  }
}

void Program::Signal(int sig) {
  // A program that left its group (setsid) is still reached by its own pid.
  if (::kill(-pid_, sig) != 0) ::kill(pid_, sig);
}

bool Program::Stop(std::chrono::milliseconds grace) {
  if (TryReap()) return false;
  Signal(SIGTERM);
  Clock::time_point deadline = Clock::now() + grace;
  bool stopping = false;
  while (!TryReap()) {
    const int left = MillisLeft(deadline);
    if (left == 0) break;
    pollfd fds[2];
    nfds_t count = 0;
    if (pidfd_) fds[count++] = {pidfd_.get(), POLLIN, 0};
    if (!stopping) fds[count++] = {stop_fd_, POLLIN, 0};
    const int step = pidfd_ ? left : std::min(left, kReapStepMs);
    if (::poll(fds, count, step) > 0 && !stopping && fds[count - 1].revents) {
      stopping = true;
      deadline = std::min(deadline, Clock::now() + kStopGrace);
    }
    ReadOutput();
  }
  if (reaped_) return false;
  Signal(SIGKILL);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  reaped_ = true;
  status_ = status;
  return true;
}

std::string Program::Final() const {
  std::string line = first_line_;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (WIFEXITED(status_) && WEXITSTATUS(status_) == 0) return Answer(kOk, line);
  if (line.empty())
    line = WIFEXITED(status_) ? base::StrPrintf("EXIT %d", WEXITSTATUS(status_))
                              : base::StrPrintf("SIGNAL %d", WTERMSIG(status_));
  return Answer(kProgramFailed, line);
}

}  // namespace dockipd
