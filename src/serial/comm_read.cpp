// The timed read every line protocol relies on. The normal mode is the line's own read, the
// transport's total and gap time-outs. The per-byte mode serves drivers whose gap timer
// cannot be trusted: it reads one byte per call with a short wait and measures the time
// itself.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>

#include "base/control_bytes.h"
#include "serial/comm.h"

namespace serial {
namespace {

using Clock = std::chrono::steady_clock;

// An XMODEM block of 128 bytes: lead byte, number, complement, data and one check byte.
constexpr int kShortBlockBase = 132;
// Per-byte mode on a modem line: a modem may pause inside a block for this long.
constexpr int kModemBlockGapMs = 5000;
// The single-byte wait once the per-byte mode has been set up.
constexpr int kByteWaitMs = 50;

// Set by the first per-byte read of the process and never cleared: later ports keep the short
// wait they are opened with.
std::atomic<bool> g_per_byte_set_up{false};

}  // namespace

io::ReadShape BlockShape(int extra) {
  if (extra == kNoBlockHint || extra + kShortBlockBase <= 0) return {};
  return {base::kSoh, static_cast<size_t>(extra + kShortBlockBase)};
}

int CommPort::PerByteRead(uint8_t* buf, size_t len, int timeout_ms, io::ReadShape shape) {
  if (!g_per_byte_set_up.exchange(true)) set_byte_wait_ms(kByteWaitMs);
  const auto timeout = std::chrono::milliseconds(timeout_ms);
  const Clock::time_point t0 = Clock::now();
  Clock::time_point deadline = t0 + timeout;
  Clock::time_point gap_deadline = t0 + std::chrono::milliseconds(options_.interchardelay);
  size_t total = 0;
  // The moment the line's wake (the stop request) was seen; a read that nothing has reached
  // then ends after one more inter-character delay, as the plain read does.
  std::optional<Clock::time_point> woken;

  while (Clock::now() < deadline) {
    const int wait = byte_wait_ms();
    io::ReadResult r = transport().Read(buf + total, 1, wait, wait);
    if (r.end == io::ReadEnd::kLost) {
      MarkLost(r.error);
      return -1;
    }
    total += r.count;
    // The length test comes first, so a one-byte read is never lengthened.
    if (total == len) break;
    const Clock::time_point now = Clock::now();
    if (r.count == 0) {
      if (total > 0 && now > gap_deadline) break;
      if (total == 0 && !woken && wake() && wake().came()) woken = now;
      if (total == 0 && woken &&
          now >= *woken + std::chrono::milliseconds(options_.interchardelay))
        break;
      continue;
    }
    deadline = now + timeout;
    // A short block ends the read even when a long one was asked for; never beyond what the
    // caller's buffer holds.
    if (total == 1 && shape && buf[0] == shape.lead && shape.short_len < len) len = shape.short_len;
    const bool modem_block = options_.modemline && shape && total >= 2;
    gap_deadline =
        now + std::chrono::milliseconds(modem_block ? kModemBlockGapMs : options_.interchardelay);
  }
  return static_cast<int>(total);
}

int CommPort::TimedRead(uint8_t* buf, size_t len, int timeout_ms, io::ReadShape shape) {
  return options_.altreadport ? PerByteRead(buf, len, timeout_ms, shape)
                              : io::Line::TimedRead(buf, len, timeout_ms, shape);
}

int CommPort::TimedReadOn(uint8_t* buf, size_t len, int timeout_ms) {
  // A per-byte read whose wait is the inter-character delay ends once the line has been quiet
  // that long; every byte that comes starts that wait again.
  return options_.altreadport
             ? PerByteRead(buf, len, std::min(timeout_ms, options_.interchardelay), {})
             : io::Line::TimedReadOn(buf, len, timeout_ms);
}

int comm_read(CommPort& port, uint8_t* buf, int len, int timeout_ms, int extra) {
  return port.Read(buf, len, timeout_ms, BlockShape(extra));
}

}  // namespace serial
