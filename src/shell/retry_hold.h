#pragma once
// Headless, a line whose start fails is started again every few seconds until its port
// appears, and every try writes the same dozen lines: some 170,000 a day for a cradle that is
// not there. The hold keeps a try's lines back while they repeat the lines of the try before
// it, line for line (time stamps aside). A try that fails the same way again is dropped and
// counted; the first line that differs releases what was held, so nothing of a try that went
// otherwise is lost. Once per interval a repeated try is written anyway, with the count.
#include <chrono>
#include <string>
#include <vector>

namespace shell {

class RetryHold {
 public:
  using Clock = std::chrono::steady_clock;

  // What the caller does: lines to print now, then with the log file's held lines (written
  // or dropped), then whether the file's lines are held from now on.
  enum class Release { kNone, kWrite, kDrop };
  struct Output {
    std::vector<std::string> print;
    Release release = Release::kNone;
    bool hold_file = false;
  };

  explicit RetryHold(Clock::duration interval = std::chrono::hours(1)) : interval_(interval) {}

  // A line of the activity list.
  Output Line(const std::string& line);
  // The list was cleared for a new try; retried: the try just ended was a failed start that
  // is being tried again.
  Output TryEnded(bool retried, Clock::time_point now = Clock::now());

 private:
  Clock::duration interval_;
  std::vector<std::string> expected_;  // the last failed try, without stamps
  std::vector<std::string> current_;   // this try so far, without stamps
  std::vector<std::string> held_;      // this try's lines as they came, not printed yet
  bool holding_ = false;
  long repeats_ = 0;                   // tries dropped since one was written
  Clock::time_point written_at_{};
};

}  // namespace shell
