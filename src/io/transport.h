#pragma once
// The byte transport under every line protocol, serial line or socket: write all within a
// deadline, and read with a total and a gap time-out measured against one monotonic deadline.
// A test may put a fault-injecting relay underneath.
#include <cstddef>
#include <cstdint>

#include "io/wake.h"

namespace io {

// Why a read ended. Callers of a line's read see only the count; the line code also asks
// whether the line was lost.
enum class ReadEnd {
  kFull,     // len bytes arrived
  kGap,      // bytes came, then none for the gap time
  kTimeout,  // the total time passed (possibly with nothing)
  kWoken,    // the wake came, and no byte within the gap time after it
  kLost,     // the device reported an error or hang-up
};

struct ReadResult {
  size_t count = 0;
  ReadEnd end = ReadEnd::kTimeout;
  int error = 0;  // errno for kLost, else 0
};

// The shape of a read that may hold a block of a framed protocol: a read whose first byte is
// lead is full at short_len bytes, so that a short block never takes what follows it. The
// protocol above knows its blocks; the transport only follows the shape. An empty shape
// (short_len 0) is a plain read.
struct ReadShape {
  uint8_t lead = 0;
  size_t short_len = 0;
  explicit operator bool() const { return short_len > 0; }
};

// How the gap time of a read starts: only once a byte has come (a fresh read), or at once
// (the read continues one that has already taken bytes).
enum class ReadStart { kFresh, kContinued };

class Transport {
 public:
  virtual ~Transport() = default;
  // Writes all len bytes; returns how many were written: fewer when the device failed or
  // could take no more bytes for timeout_ms.
  virtual size_t WriteAll(const uint8_t* data, size_t len, int timeout_ms) = 0;
  // Reads into buf until len bytes have come, or gap_ms has passed without a byte once the
  // gap has started, or total_ms has passed since the start.
  virtual ReadResult Read(uint8_t* buf, size_t len, int total_ms, int gap_ms,
                          ReadStart start = ReadStart::kFresh) = 0;
  // A read of the given shape (shape.short_len < len): as Read, but a read whose first byte
  // is shape.lead is full at shape.short_len. This one reads at most short_len bytes until the
  // lead byte is known, then the rest of len.
  virtual ReadResult ReadBlock(uint8_t* buf, size_t len, ReadShape shape, int total_ms,
                               int gap_ms);
  // Throws away input that has arrived but not been read.
  virtual void FlushInput() = 0;
  // What ends the reads' waits early from now on (io/wake.h); an empty wake for none. A
  // transport that cannot poll a descriptor keeps its reads to their time-outs.
  virtual void SetWake(Wake wake) { (void)wake; }
};

}  // namespace io
