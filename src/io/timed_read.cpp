#include "io/timed_read.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>

#include "base/deadline.h"

namespace io {

ReadResult TimedRead(ByteSource& source, std::vector<uint8_t>& held, const Wake& wake,
                     uint8_t* buf, size_t len, ReadShape shape, int total_ms, int gap_ms,
                     ReadStart start) {
  using base::Clock;
  const size_t short_len = shape.short_len < len ? shape.short_len : 0;
  ReadResult result;
  if (len == 0) {
    result.end = ReadEnd::kFull;
    return result;
  }
  // A read that starts with the shape's lead byte is full at short_len; what came beyond it
  // goes back in front of the held bytes, and its place in buf is zeroed again.
  auto block_full = [&] {
    if (short_len == 0 || result.count < short_len || buf[0] != shape.lead) return false;
    held.insert(held.begin(), buf + short_len, buf + result.count);
    std::memset(buf + short_len, 0, result.count - short_len);
    result.count = short_len;
    return true;
  };
  if (!held.empty()) {
    const size_t take = std::min(len, held.size());
    std::memcpy(buf, held.data(), take);
    held.erase(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(take));
    result.count = take;
    if (result.count >= len || block_full()) {
      result.end = ReadEnd::kFull;
      return result;
    }
  }
  const Clock::time_point deadline =
      Clock::now() + std::chrono::milliseconds(std::max(0, total_ms));
  const auto gap = std::chrono::milliseconds(std::max(0, gap_ms));
  const bool continued = start == ReadStart::kContinued;
  Clock::time_point gap_deadline = continued || result.count > 0 ? Clock::now() + gap : deadline;
  // Once the wake has come: the end of a read that no byte has reached.
  std::optional<Clock::time_point> woken_deadline;
  if (wake && wake.came()) woken_deadline = Clock::now() + gap;
  bool polled = false;

  for (;;) {
    const Clock::time_point now = Clock::now();
    const bool gap_running = continued || result.count > 0;
    Clock::time_point end = gap_running ? std::min(deadline, gap_deadline) : deadline;
    if (woken_deadline && !gap_running) end = std::min(end, *woken_deadline);
    const int wait = base::Deadline::At(end).PollMs(now);
    if (wait == 0 && polled) {
      result.end = gap_running && gap_deadline <= now ? ReadEnd::kGap
                   : !gap_running && woken_deadline && *woken_deadline < deadline
                       ? ReadEnd::kWoken
                       : ReadEnd::kTimeout;
      return result;
    }
    polled = true;
    // Once a short block's lead byte is known, no further than its end.
    const size_t want = short_len != 0 && result.count > 0 && buf[0] == shape.lead
                            ? short_len - result.count
                            : len - result.count;
    const Pulled p = source.Pull(buf + result.count, want, wait, wake && !woken_deadline);
    if (p.woken) woken_deadline = Clock::now() + gap;
    if (p.count > 0) {
      result.count += p.count;
      gap_deadline = Clock::now() + gap;
      if (result.count >= len || block_full()) {
        result.end = ReadEnd::kFull;
        return result;
      }
    }
    if (p.lost != 0) {
      result.end = ReadEnd::kLost;
      result.error = p.lost;
      return result;
    }
  }
}

}  // namespace io
