#include "support/proc_stats.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "base/unique_fd.h"

namespace testing_support {
namespace {

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};
using Dir = std::unique_ptr<DIR, DirCloser>;

// Entries of a directory other than . and ..; -1 when it cannot be read.
int CountEntries(const std::string& path) {
  Dir dir(::opendir(path.c_str()));
  if (!dir) return -1;
  int n = 0;
  while (dirent* e = ::readdir(dir.get()))
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) ++n;
  return n;
}

}  // namespace

ProcStat ReadProcStat(pid_t pid) {
  ProcStat st;
  const base::UniqueFd fd(
      ::open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return st;
  char buf[1024];
  const ssize_t got = ::read(fd.get(), buf, sizeof buf - 1);
  if (got <= 0) return st;
  // "pid (comm) state ppid ...": comm may hold blanks and parentheses, so read from the last ')'.
  const std::string stat(buf, static_cast<size_t>(got));
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return st;
  std::istringstream rest(stat.substr(close + 1));
  char state = 0;
  pid_t parent = -1;
  if (rest >> state >> parent) st = {state, parent};
  return st;
}

Children ChildrenOf(pid_t parent) {
  Children found;
  Dir proc(::opendir("/proc"));
  if (!proc) return found;
  while (dirent* e = ::readdir(proc.get())) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    const ProcStat st = ReadProcStat(static_cast<pid_t>(std::atol(e->d_name)));
    if (st.parent != parent) continue;
    ++found.all;
    if (st.state == 'Z') ++found.zombies;
  }
  return found;
}

ProcessStats StatsOf(pid_t pid) {
  ProcessStats s;
  const std::string base = "/proc/" + std::to_string(pid);
  s.fds = CountEntries(base + "/fd");
  s.threads = CountEntries(base + "/task");
  std::ifstream status(base + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) s.rss_kb = std::atol(line.c_str() + 6);
    if (line.rfind("RssAnon:", 0) == 0) s.anon_kb = std::atol(line.c_str() + 8);
  }
  s.children = ChildrenOf(pid).all;
  return s;
}

std::string Describe(const ProcessStats& s) {
  char text[200];
  std::snprintf(text, sizeof text,
                "%d descriptors, %ld kB resident (%ld kB anonymous), %d threads, %d children",
                s.fds, s.rss_kb, s.anon_kb, s.threads, s.children);
  return text;
}

int SoakCount(const char* variable, int fallback) {
  const char* value = std::getenv(variable);
  const int n = value ? std::atoi(value) : 0;
  return n > 0 ? n : fallback;
}

bool ResidentSizeMeasurable() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return false;
#else
  return true;
#endif
}

// A thread that was joined a moment ago can still be listed in /proc for a little while: the
// join returns when the thread has cleared its id, before the kernel has finished ending it.
// The same holds for a child that was waited for a moment ago. The counts are taken once two
// reads 10 ms apart agree (within 2 s).
ProcessStats SettledStatsOf(pid_t pid) {
  ProcessStats s = StatsOf(pid);
  for (int i = 0; i < 200; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const ProcessStats next = StatsOf(pid);
    const bool settled =
        next.threads == s.threads && next.fds == s.fds && next.children == s.children;
    s = next;
    if (settled) break;
  }
  return s;
}

void ExpectExchangesLeaveNothingBehind(const std::function<void(int)>& exchange, int warm_up,
                                       int count, long max_growth_kb) {
  for (int i = 0; i < warm_up; ++i) exchange(i);
  const ProcessStats before = SettledStatsOf(::getpid());
  for (int i = 0; i < count; ++i) exchange(i);
  const ProcessStats after = SettledStatsOf(::getpid());
  testing::Test::RecordProperty("resident growth",
                                std::to_string(after.rss_kb - before.rss_kb) + " KiB");
  EXPECT_EQ(after.fds, before.fds) << "no descriptor is left open";
  EXPECT_EQ(after.threads, before.threads);
  if (ResidentSizeMeasurable()) {
    EXPECT_LT(after.rss_kb - before.rss_kb, max_growth_kb)
        << Describe(before) << " -> " << Describe(after);
  }
}

}  // namespace testing_support
