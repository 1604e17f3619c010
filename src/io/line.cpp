#include "io/line.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>

namespace io {
Line::Line(std::unique_ptr<Transport> transport, int gap_ms, int write_timeout_ms)
    : transport_(std::move(transport)), gap_ms_(gap_ms), write_timeout_ms_(write_timeout_ms) {}

ReadResult Transport::ReadBlock(uint8_t* buf, size_t len, ReadShape shape, int total_ms,
                               int gap_ms) {
  using Clock = std::chrono::steady_clock;
  const size_t short_len = shape.short_len;
  const Clock::time_point start = Clock::now();
  ReadResult r = Read(buf, short_len, total_ms, gap_ms);
  if (r.end == ReadEnd::kFull && buf[0] != shape.lead) {
    // A longer block goes on under the gap rule, as if it had been one read.
    const auto spent =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    ReadResult rest = Read(buf + short_len, len - short_len,
                           std::max(0, total_ms - static_cast<int>(spent)), gap_ms,
                           ReadStart::kContinued);
    r.count += rest.count;
    r.end = rest.end;
    r.error = rest.error;
  }
  return r;
}

int Line::TimedRead(uint8_t* buf, size_t len, int timeout_ms, ReadShape shape) {
  const ReadResult r = !shape || len <= shape.short_len
                           ? transport_->Read(buf, len, timeout_ms, gap_ms_)
                           : transport_->ReadBlock(buf, len, shape, timeout_ms, gap_ms_);
  if (r.end == ReadEnd::kLost) {
    MarkLost(r.error);
    return -1;
  }
  return static_cast<int>(r.count);
}

int Line::TimedReadOn(uint8_t* buf, size_t len, int timeout_ms) {
  const ReadResult r = transport_->Read(buf, len, timeout_ms, gap_ms_, ReadStart::kContinued);
  if (r.end == ReadEnd::kLost) {
    MarkLost(r.error);
    return -1;
  }
  return static_cast<int>(r.count);
}

int Line::Read(uint8_t* buf, int len, int timeout_ms, ReadShape shape) {
  return ReadWith(buf, len, [&](size_t n) { return TimedRead(buf, n, timeout_ms, shape); });
}

int Line::ReadOn(uint8_t* buf, int len, int timeout_ms) {
  return ReadWith(buf, len, [&](size_t n) { return TimedReadOn(buf, n, timeout_ms); });
}

int Line::ReadWith(uint8_t* buf, int len, const std::function<int(size_t)>& read) {
  if (len <= 0) {
    if (buf) buf[0] = 0;
    return 0;
  }
  const size_t n = static_cast<size_t>(len);
  std::memset(buf, 0, n);
  // A lost line answers at once, so that no caller spins on a device that is gone.
  if (lost()) return 0;
  int got = read(n);
  if (got < 0) {
    std::memset(buf, 0, n);
    return 0;
  }
  buf[got] = 0;
  return got;
}

int Line::Write(const uint8_t* data, int len) {
  if (len <= 0 || lost()) return 0;
  size_t want = static_cast<size_t>(len);
  size_t done = transport_->WriteAll(data, want, write_timeout_ms_);
  last_write_ = std::chrono::steady_clock::now();
  if (done < want) MarkLost(EIO);
  return static_cast<int>(done);
}

}  // namespace io
