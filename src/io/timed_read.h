#pragma once
// The one timing rule of a line's read, whatever the bytes come from: a total deadline for the
// whole read and, once a byte has come, a gap deadline that every further byte pushes on; the
// read shape (a block whose lead byte is known takes no more than its end); the wake rule of
// io/wake.h (once the request has come, a read that nothing has reached ends after the gap
// time). The transports differ only in how they wait for bytes and take them, which is the
// source's part.
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "io/transport.h"

namespace io {

// What one pull of a source brought.
struct Pulled {
  size_t count = 0;    // bytes put at dst (data only)
  bool woken = false;  // the wake's request came during the wait
  int lost = 0;        // errno once the device or connection has ended, else 0
};

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Waits up to wait_ms for bytes (watching the wake's descriptor too when watch_wake) and
  // puts at most want of them at dst. Bytes that came before a loss are counted with it.
  virtual Pulled Pull(uint8_t* dst, size_t want, int wait_ms, bool watch_wake) = 0;
};

// The read: held holds bytes taken before that belong to this read first; what a short block
// took beyond its end goes back to its front.
ReadResult TimedRead(ByteSource& source, std::vector<uint8_t>& held, const Wake& wake,
                     uint8_t* buf, size_t len, ReadShape shape, int total_ms, int gap_ms,
                     ReadStart start);

// A transport whose reads are the timed read over its own Pull: the held bytes and the wake
// are kept here, once for every such transport.
class TimedReadTransport : public Transport, protected ByteSource {
 public:
  ReadResult Read(uint8_t* buf, size_t len, int total_ms, int gap_ms,
                  ReadStart start = ReadStart::kFresh) override {
    return TimedRead(*this, held_, wake_, buf, len, {}, total_ms, gap_ms, start);
  }
  // One read of the whole of len where the bytes are already there. What the first pull took
  // beyond a short block is kept and given to the next read first, as if it had not been
  // read yet.
  ReadResult ReadBlock(uint8_t* buf, size_t len, ReadShape shape, int total_ms,
                       int gap_ms) override {
    return TimedRead(*this, held_, wake_, buf, len, shape, total_ms, gap_ms, ReadStart::kFresh);
  }
  void SetWake(Wake wake) override { wake_ = std::move(wake); }
  const Wake& wake() const { return wake_; }

 protected:
  // Bytes taken from the device that belong to a later read.
  std::vector<uint8_t> held_;
  Wake wake_;
};

}  // namespace io
