#include "shell/retry_hold.h"

#include <algorithm>
#include <utility>

#include "base/strprintf.h"
#include "config/log.h"

namespace shell {

RetryHold::Output RetryHold::Line(const std::string& line) {
  Output out;
  current_.push_back(config::WithoutStamp(line));
  const size_t at = current_.size() - 1;
  if (holding_ && at == 0) {
    // The first try had lines of the start before its own (the program's banner): a retry
    // is compared from where it begins.
    const auto begin = std::find(expected_.begin(), expected_.end(), current_[0]);
    if (begin != expected_.end()) expected_.erase(expected_.begin(), begin);
  }
  if (holding_ && at < expected_.size() && expected_[at] == current_[at]) {
    held_.push_back(line);
    return out;
  }
  if (holding_) {
    // The try went otherwise: everything of it is written after all.
    holding_ = false;
    out.print = std::move(held_);
    held_.clear();
    out.release = Release::kWrite;
  }
  out.print.push_back(line);
  return out;
}

RetryHold::Output RetryHold::TryEnded(bool retried, Clock::time_point now) {
  Output out;
  const bool repeated = holding_ && current_ == expected_;
  if (repeated) {
    ++repeats_;
    if (now - written_at_ >= interval_) {
      out.print = std::move(held_);
      out.print.push_back(base::StrPrintf(
          "The same failed start %ld times since the last one written", repeats_));
      out.release = Release::kWrite;
      repeats_ = 0;
      written_at_ = now;
    } else {
      out.release = Release::kDrop;
    }
  } else if (holding_) {
    // Shorter than the try before: what was held is written.
    out.print = std::move(held_);
    out.release = Release::kWrite;
  }
  if (!repeated) {
    repeats_ = 0;
    written_at_ = now;
  }
  held_.clear();
  holding_ = retried;
  // The file lines of the next try wait with its list lines.
  out.hold_file = retried;
  if (retried) {
    expected_ = std::move(current_);
  } else {
    expected_.clear();
  }
  current_.clear();
  return out;
}

}  // namespace shell
