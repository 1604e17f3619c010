#pragma once
// What a running process holds, read from /proc: for soak runs that compare a program before
// and after thousands of operations.
#include <sys/types.h>

#include <string>

namespace testing_support {

struct ProcessStats {
  int fds = -1;        // open descriptors
  long rss_kb = -1;    // resident memory (VmRSS)
  int threads = -1;
  int children = -1;   // processes whose parent it is, zombies included
};

// -1 in a field that could not be read (the process is gone).
ProcessStats StatsOf(pid_t pid);
// False in a build with a sanitizer, whose quarantine and shadow memory make the resident
// size say little (ASan's leak check covers those builds instead).
bool ResidentSizeMeasurable();
std::string Describe(const ProcessStats& stats);

// A count a soak test runs: the environment variable's value when it is a positive number
// (bench/ sets the long runs that way), else fallback.
int SoakCount(const char* variable, int fallback);

}  // namespace testing_support
