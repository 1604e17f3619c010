/*
 * Decides from the last text and its time whether a report passes.
 */
#include "config/repeat_throttle.h"

#include "base/strprintf.h"

namespace config {

std::optional<std::string> RepeatThrottle::Pass(const std::string& text, Clock::time_point now) {
  if (!last_ || *last_ != text) {
    last_ = text;
    held_ = 0;
    written_at_ = now;
    return text;
  }
  ++held_;
  if (now - written_at_ < interval_) return std::nullopt;
  // Counts this report too: at one a second, the line after an hour says 3600.
  std::string line = base::StrPrintf("%s (repeated %ld times)", text.c_str(), held_);
  held_ = 0;
  written_at_ = now;
  return line;
}

}  // namespace config
