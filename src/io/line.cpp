#include "io/line.h"

#include <chrono>
#include <cstring>

namespace io {
namespace {

constexpr uint8_t kSoh = 0x01;
// An XMODEM block of 128 bytes: lead byte, number, complement, data and one check byte.
constexpr int kShortBlockBase = 132;

}  // namespace

size_t ShortBlockLength(int extra) {
  if (extra == kNoBlockHint || extra + kShortBlockBase <= 0) return 0;
  return static_cast<size_t>(extra + kShortBlockBase);
}

Line::Line(std::unique_ptr<Transport> transport, int gap_ms, int write_timeout_ms)
    : transport_(std::move(transport)), gap_ms_(gap_ms), write_timeout_ms_(write_timeout_ms) {}

int Line::TimedRead(uint8_t* buf, size_t len, int timeout_ms, int extra) {
  const size_t block = ShortBlockLength(extra);
  ReadResult r;
  if (block == 0 || len <= block) {
    r = transport_->Read(buf, len, timeout_ms, gap_ms_);
  } else {
    // Never more than a short block before the lead byte is known, so that a 128-byte block
    // does not swallow what follows it; a longer block then goes on under the gap rule, as if
    // it had been one read.
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    r = transport_->Read(buf, block, timeout_ms, gap_ms_);
    if (r.end == ReadEnd::kFull && buf[0] != kSoh) {
      const auto spent =
          std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
      ReadResult rest = transport_->Read(buf + block, len - block,
                                         std::max(0, timeout_ms - static_cast<int>(spent)),
                                         gap_ms_, ReadStart::kContinued);
      r.count += rest.count;
      r.end = rest.end;
      r.error = rest.error;
    }
  }
  if (r.end == ReadEnd::kLost) {
    MarkLost(r.error);
    return -1;
  }
  return static_cast<int>(r.count);
}

int Line::Read(uint8_t* buf, int len, int timeout_ms, int extra) {
  if (len <= 0) {
    if (buf) buf[0] = 0;
    return 0;
  }
  const size_t n = static_cast<size_t>(len);
  std::memset(buf, 0, n);
  // A lost line answers at once, so that no caller spins on a device that is gone.
  if (lost()) return 0;
  int got = TimedRead(buf, n, timeout_ms, extra);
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
