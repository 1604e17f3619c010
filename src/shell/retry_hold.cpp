#include "shell/retry_hold.h"

#include <algorithm>
#include <utility>

#include "base/strprintf.h"
#include "config/log.h"

namespace shell {

void RetryHold::Keep(std::string line) {
  if (own_.size() < kept_lines_)
    own_.push_back(std::move(line));
  else
    own_longer_ = true;
}

RetryHold::Output RetryHold::Line(const std::string& line) {
  Output out;
  std::string bare = config::WithoutStamp(line);
  const size_t at = lines_++;
  if (holding_ && at == 0) {
    // The first try had lines of the start before its own (the program's banner): a retry
    // is compared from where it begins.
    const auto begin = std::find(expected_.begin(), expected_.end(), bare);
    if (begin != expected_.end()) expected_.erase(expected_.begin(), begin);
  }
  // Past the kept lines of a longer try the line is taken to differ: what follows them is
  // not known.
  if (holding_ && at < expected_.size() && expected_[at] == bare) {
    held_.push_back(line);
    return out;
  }
  if (holding_) {
    // The try went otherwise: everything of it is written after all. It can no longer
    // repeat the try before, whose lines past the ones it repeated are not needed again;
    // those it repeated are its own first lines.
    holding_ = false;
    out.print = std::move(held_);
    held_.clear();
    out.release = Release::kWrite;
    expected_.resize(at);
    own_ = std::move(expected_);
    expected_.clear();
    expected_longer_ = false;
  }
  Keep(std::move(bare));
  out.print.push_back(line);
  return out;
}

RetryHold::Output RetryHold::TryEnded(bool retried, Clock::time_point now) {
  Output out;
  // While holding, every line so far repeated the try before: the try repeats it whole when
  // it has as many lines.
  const bool repeated = holding_ && lines_ == expected_.size() && !expected_longer_;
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
  // The file lines of the next try wait with its list lines.
  out.hold_file = retried;
  if (!retried) {
    expected_.clear();
    expected_longer_ = false;
  } else if (holding_) {
    // This try is the first lines_ lines of the one before.
    expected_.resize(lines_);
    expected_longer_ = false;
  } else {
    expected_ = std::move(own_);
    expected_longer_ = own_longer_;
  }
  holding_ = retried;
  own_.clear();
  own_longer_ = false;
  lines_ = 0;
  return out;
}

}  // namespace shell
