#pragma once
// What a running process holds and which children it has, read from /proc: for soak runs that
// compare a program before and after thousands of operations, and for reaping tests.
#include <sys/types.h>

#include <functional>
#include <string>

namespace testing_support {

struct ProcessStats {
  int fds = -1;        // open descriptors
  long rss_kb = -1;    // resident memory (VmRSS)
  long anon_kb = -1;   // of it the process's own, not mapped files (RssAnon)
  int threads = -1;
  int children = -1;   // processes whose parent it is, zombies included
};

// The state letter ('Z': a zombie) and the parent of a process, from /proc/<pid>/stat; state
// 0 and parent -1 when the process is gone. Any process can end while /proc is scanned, and
// a read of a gone one fails (ESRCH): it counts as gone, never as an error.
struct ProcStat {
  char state = 0;
  pid_t parent = -1;
};
ProcStat ReadProcStat(pid_t pid);

// The processes whose parent is pid, and the zombies among them.
struct Children {
  int all = 0;
  int zombies = 0;
};
Children ChildrenOf(pid_t parent);

// -1 in a field that could not be read (the process is gone).
ProcessStats StatsOf(pid_t pid);
// StatsOf once two reads 10 ms apart agree: a thread joined or a child waited for a moment ago
// can still be counted for a little while.
ProcessStats SettledStatsOf(pid_t pid);
// False in a build with a sanitizer, whose quarantine and shadow memory make the resident
// size say little (ASan's leak check covers those builds instead).
bool ResidentSizeMeasurable();
std::string Describe(const ProcessStats& stats);

// Runs warm_up exchanges (every path once, so that buffers and caches exist), reads this
// process's stats, runs count more and expects the same descriptors and threads afterwards
// and, where it can be measured, less than max_growth_kb more resident memory. exchange(i)
// runs the i-th exchange. The growth is recorded as the test's "resident growth".
void ExpectExchangesLeaveNothingBehind(const std::function<void(int)>& exchange, int warm_up,
                                       int count, long max_growth_kb = 8 * 1024);

// A count a soak test runs: the environment variable's value when it is a positive number
// (bench/ sets the long runs that way), else fallback.
int SoakCount(const char* variable, int fallback);

}  // namespace testing_support
