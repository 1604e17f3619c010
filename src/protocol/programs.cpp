#include "protocol/programs.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "base/strprintf.h"

extern char** environ;

namespace protocol {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// How often WaitProgram looks at its child, and the reaper at its list.
constexpr milliseconds kWaitPoll{10};
constexpr milliseconds kReapPoll{250};

// The posix_spawn attributes and file actions, destroyed however the start ends.
class SpawnSetup {
 public:
  SpawnSetup() {
    actions_ok_ = posix_spawn_file_actions_init(&actions_) == 0;
    attr_ok_ = posix_spawnattr_init(&attr_) == 0;
  }
  ~SpawnSetup() {
    if (actions_ok_) posix_spawn_file_actions_destroy(&actions_);
    if (attr_ok_) posix_spawnattr_destroy(&attr_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // The child's start, whatever this process has open, blocked or ignored: our serial line,
  // log and sockets must not stay open in a program that may outlive the call, and the
  // program must not inherit the blocked SIGINT and SIGTERM (taken by the window thread)
  // or the ignored SIGPIPE.
  bool Prepare() {
    if (!actions_ok_ || !attr_ok_) return false;
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    return posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0) ==
               0 &&
           posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1) == 0 &&
           posix_spawnattr_setsigmask(&attr_, &none) == 0 &&
           posix_spawnattr_setsigdefault(&attr_, &all) == 0 &&
           posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;
  }
  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attr() const { return &attr_; }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
  bool actions_ok_ = false;
  bool attr_ok_ = false;
};

// Starts path with argv (argv[0] included); true with pid set.
bool Spawn(const std::string& path, const std::vector<std::string>& argv, pid_t& pid) {
  SpawnSetup setup;
  if (!setup.Prepare()) return false;
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t child = 0;
  // glibc reports a failed exec (missing file, no execute permission) as the result here.
  if (::posix_spawn(&child, path.c_str(), setup.actions(), setup.attr(), args.data(), environ) !=
      0)
    return false;
  pid = child;
  return true;
}

// argv for a command line: see CommandLine.
std::vector<std::string> Arguments(const std::string& path, std::string_view line,
                                   CommandLine form) {
  std::vector<std::string> argv{path};
  if (form == CommandLine::kProgramFirst) {
    // Dropped by its length, not up to the first blank: the path may hold blanks.
    if (line.substr(0, path.size()) == path) {
      line.remove_prefix(path.size());
    } else {
      size_t blank = line.find(' ');
      line.remove_prefix(blank == std::string_view::npos ? line.size() : blank);
    }
  }
  while (!line.empty()) {
    size_t blank = line.find(' ');
    std::string_view piece = line.substr(0, blank);
    if (!piece.empty()) argv.emplace_back(piece);
    line.remove_prefix(blank == std::string_view::npos ? line.size() : blank + 1);
  }
  return argv;
}

// True when waitpid's answer for pid means it is gone: reaped now, or not our child.
bool Reaped(pid_t pid) {
  int status = 0;
  pid_t r = ::waitpid(pid, &status, WNOHANG);
  return r == pid || (r < 0 && errno == ECHILD);
}

// The children nobody waits for, and the thread that reaps them when they end. The thread
// starts with the first child handed over and sleeps without a time-out while the list is
// empty; it is joined at process end (the line thread is joined before that).
class Reaper {
 public:
  Reaper() = default;
  Reaper(const Reaper&) = delete;
  Reaper& operator=(const Reaper&) = delete;
  ~Reaper() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
    // Children still running now are reaped by whoever inherits them.
    Sweep();
  }

  void Add(pid_t pid) {
    std::lock_guard<std::mutex> lock(mutex_);
    pids_.push_back(pid);
    SweepLocked();
    if (pids_.empty() || stop_) return;
    if (!thread_.joinable()) {
      try {
        thread_ = std::thread(&Reaper::Loop, this);
      } catch (const std::system_error&) {
        // Without the thread the list is still swept at every start, wait and STAT.
      }
    }
    wake_.notify_one();
  }

  void Sweep() {
    std::lock_guard<std::mutex> lock(mutex_);
    SweepLocked();
  }

 private:
  void SweepLocked() { std::erase_if(pids_, Reaped); }

  void Loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop_) {
      if (pids_.empty())
        wake_.wait(lock, [this] { return stop_ || !pids_.empty(); });
      else
        wake_.wait_for(lock, kReapPoll, [this] { return stop_; });
      SweepLocked();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<pid_t> pids_;
  bool stop_ = false;
  std::thread thread_;
};

Reaper& TheReaper() {
  static Reaper reaper;
  return reaper;
}

// The pending program: 0 for none. The mutex is held through a whole wait, so that a start
// or clear from another thread cannot change the program being waited for.
struct Pending {
  std::mutex mutex;
  pid_t pid = 0;
};

Pending& ThePending() {
  static Pending pending;
  return pending;
}

}  // namespace

int RunProgram(const std::string& path, std::string_view command_line, CommandLine form,
               pid_t& pid) {
  ReapUnwatchedPrograms();
  return Spawn(path, Arguments(path, command_line, form), pid) ? 0 : -1;
}

int WaitProgram(pid_t& pid, int& exit_code, milliseconds limit) {
  ReapUnwatchedPrograms();
  // waitpid(0) or waitpid(-1) would take any child's status.
  if (pid <= 0) {
    pid = 0;
    return kProgramWaitFailed;
  }
  const steady_clock::time_point deadline = steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid && (WIFEXITED(status) || WIFSIGNALED(status))) {
      exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
      pid = 0;
      return kProgramEnded;
    }
    if (r < 0 && errno != EINTR) {
      // ECHILD: it is not (or no longer) our child, so there is nothing left to reap.
      if (errno != ECHILD) UnwatchProgram(pid);
      pid = 0;
      return kProgramWaitFailed;
    }
    steady_clock::time_point now = steady_clock::now();
    if (now >= deadline) return kProgramRunning;
    std::this_thread::sleep_for(
        std::min<steady_clock::duration>(kWaitPoll, deadline - now));
  }
}

int StartPendingProgram(const std::string& path, std::string_view command_line,
                        CommandLine form) {
  Pending& p = ThePending();
  std::lock_guard<std::mutex> lock(p.mutex);
  if (p.pid > 0) UnwatchProgram(p.pid);
  p.pid = 0;
  pid_t pid = 0;
  int result = RunProgram(path, command_line, form, pid);
  if (result == 0) p.pid = pid;
  return result;
}

int WaitPendingProgram(int& exit_code, milliseconds limit) {
  Pending& p = ThePending();
  std::lock_guard<std::mutex> lock(p.mutex);
  if (p.pid <= 0) {
    ReapUnwatchedPrograms();
    return kNoPendingProgram;
  }
  return WaitProgram(p.pid, exit_code, limit);
}

void ClearPendingProgram() {
  Pending& p = ThePending();
  std::lock_guard<std::mutex> lock(p.mutex);
  if (p.pid > 0) UnwatchProgram(p.pid);
  p.pid = 0;
}

void UnwatchProgram(pid_t pid) {
  if (pid > 0) TheReaper().Add(pid);
}

void ReapUnwatchedPrograms() { TheReaper().Sweep(); }

bool RunShellCommand(const std::string& command) {
  pid_t pid = 0;
  if (!Spawn("/bin/sh", {"sh", "-c", command}, pid)) return false;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return true;
}

std::string ShellQuote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  out += '\'';
  return out;
}

Reply ProgramReply(int wait_result, int exit_code) {
  Reply reply;
  switch (wait_result) {
    case kProgramEnded:
      reply.Set('0', base::StrPrintf("%4.4dDONE", exit_code));
      break;
    case kProgramRunning:
      reply.Set('8', "BUSY", kAck);
      break;
    case kNoPendingProgram:
      reply.Set('1', "PROG STAT ERROR");
      break;
    default:
      reply.Set('1', "APPLICATION EXIT ERROR");
      break;
  }
  return reply;
}

}  // namespace protocol
