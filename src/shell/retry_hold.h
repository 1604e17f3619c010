#pragma once
// Headless, a line whose start fails is started again every few seconds until its port
// appears, and every try writes the same dozen lines: some 170,000 a day for a cradle that is
// not there. The hold keeps a try's lines back while they repeat the lines of the try before
// it, line for line (time stamps aside). A try that fails the same way again is dropped and
// counted; the first line that differs releases what was held, so nothing of a try that went
// otherwise is lost. Once per interval a repeated try is written anyway, with the count.
//
// What it keeps stays bounded however long a try runs: a try that repeats the one before is
// not kept a second time (it is the first lines of that one), and a try's own lines are kept
// for the next comparison only up to kept_lines; a longer try is marked as such, so that no
// later try is taken for its repeat.
#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "ui/window.h"

namespace shell {

class RetryHold {
 public:
  using Clock = std::chrono::steady_clock;
  // A failed start writes a dozen lines. A try longer than the activity list holds is a line
  // that came up and served calls, which no later failed start repeats line for line.
  static constexpr size_t kKeptLines = ui::ActivityList::kMaxEntries;

  // What the caller does: lines to print now, then with the log file's held lines (written
  // or dropped), then whether the file's lines are held from now on.
  enum class Release { kNone, kWrite, kDrop };
  struct Output {
    std::vector<std::string> print;
    Release release = Release::kNone;
    bool hold_file = false;
  };

  explicit RetryHold(Clock::duration interval = std::chrono::hours(1),
                     size_t kept_lines = kKeptLines)
      : interval_(interval), kept_lines_(kept_lines) {}

  // A line of the activity list.
  Output Line(const std::string& line);
  // The list was cleared for a new try; retried: the try just ended was a failed start that
  // is being tried again.
  Output TryEnded(bool retried, Clock::time_point now = Clock::now());

  // Lines kept now: of the try before, of this one and held back (for tests of the bound).
  size_t held_lines() const { return expected_.size() + own_.size() + held_.size(); }

 private:
  // Keeps a line of this try for the next comparison, while it is within kept_lines_.
  void Keep(std::string line);

  Clock::duration interval_;
  size_t kept_lines_;
  // The last failed try without stamps, as far as kept; while this try repeats it, its first
  // lines_ lines are this try too.
  std::vector<std::string> expected_;
  bool expected_longer_ = false;       // that try had more lines than expected_ keeps
  size_t lines_ = 0;                   // lines of this try so far
  std::vector<std::string> own_;       // this try without stamps once it went otherwise
  bool own_longer_ = false;            // and it has more lines than own_ keeps
  std::vector<std::string> held_;      // this try's lines as they came, not printed yet
  bool holding_ = false;
  long repeats_ = 0;                   // tries dropped since one was written
  Clock::time_point written_at_{};
};

}  // namespace shell
