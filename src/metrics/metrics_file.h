#pragma once
// A line's metrics file for Prometheus's text-file collector: DIR/dockrun_<line>.prom, where
// <line> is the number of -Z (0 without it). A thread of the line's own writes it: at once
// when asked (the end of every call) and at least once an interval while the line runs,
// each time whole into a temporary file beside it that is flushed and renamed into place, so
// a reader never sees half a file. The line's thread only bumps counters and pokes an
// eventfd; whatever the disk does, it is never held up. The thread ends with the stop
// request or with the object; the file is removed when the object goes (the line ended
// cleanly). A directory that cannot be written is logged once, then tried again quietly at
// every write; a success followed by a new failure is logged again.
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "base/unique_fd.h"
#include "metrics/exposition.h"
#include "metrics/line_record.h"

namespace metrics {

struct WriterTimings {
  int interval_ms = 15000;  // the longest time between two writes
};

// "dockrun_<line>.prom" for the line number of -Z<n> (n), 0 without the switch.
std::string MetricsFileName(int line);
// The line number of the running program as MetricsFileName takes it.
int LineOfThisProgram();
// When this process started, in seconds since the epoch (0 when the kernel does not say).
int64_t ProcessStartTime();

class MetricsFile {
 public:
  // dir empty: no file and no thread. record outlives the object.
  MetricsFile(const std::string& dir, int line, LineLabels labels, const LineRecord& record,
              WriterTimings timings = {});
  ~MetricsFile();
  MetricsFile(const MetricsFile&) = delete;
  MetricsFile& operator=(const MetricsFile&) = delete;

  // Asks for a write now; returns at once.
  void WriteSoon();
  const std::string& path() const { return path_; }

 private:
  void Run();
  // 0, or the errno of the step that failed (*step names it).
  int WriteOnce(const char** step);

  const std::string path_;  // empty: no metrics
  const LineLabels labels_;
  const LineRecord& record_;
  const WriterTimings timings_;
  base::UniqueFd wake_;  // an eventfd: WriteSoon and the end poke it
  std::atomic<bool> quit_{false};
  std::thread thread_;  // last: started once everything above is set
};

}  // namespace metrics
