#pragma once
// A wait that retries once a second reports the same error at every try: written each time,
// that is 86,400 lines a day in the log and the journal. The throttle lets a report through
// the first time and whenever its text changes; a repeat only once per interval, with the
// count of the repeats held back since the last line written.
#include <chrono>
#include <optional>
#include <string>

namespace config {

class RepeatThrottle {
 public:
  using Clock = std::chrono::steady_clock;
  explicit RepeatThrottle(Clock::duration interval = std::chrono::hours(1))
      : interval_(interval) {}

  // The line to write for this report, or nothing when it is held back.
  std::optional<std::string> Pass(const std::string& text, Clock::time_point now = Clock::now());

 private:
  Clock::duration interval_;
  std::optional<std::string> last_;
  long held_ = 0;  // repeats of last_ since the line written at written_at_
  Clock::time_point written_at_{};
};

}  // namespace config
