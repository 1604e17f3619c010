#pragma once
// A line under the terminal protocol: a transport, the timing rules of its reads, and whether
// it has been lost. The call driver and XMODEM speak to a line; a serial port is one (with
// its own read modes), and a socket can be another.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "io/transport.h"

namespace io {

class Line {
 public:
  // gap_ms ends a read once bytes have come and the line stays quiet that long; every write
  // must be done within write_timeout_ms.
  Line(std::unique_ptr<Transport> transport, int gap_ms, int write_timeout_ms);
  virtual ~Line() = default;
  Line(const Line&) = delete;
  Line& operator=(const Line&) = delete;

  // Reads at most len bytes into buf, which holds len + 1: zero-filled over len bytes first,
  // a 0 byte after the data. Returns the count, 0 when nothing came within timeout_ms or the
  // line failed. shape: a read that may hold a block of the protocol above (io/transport.h);
  // empty for a plain read.
  int Read(uint8_t* buf, int len, int timeout_ms, ReadShape shape = {});
  // Reads on from the bytes the last read took, as if that read had not ended: at most len
  // bytes into buf (which holds len + 1, filled as by Read), until the line has been quiet
  // for the gap time or timeout_ms has passed. 0 when the line stays quiet.
  int ReadOn(uint8_t* buf, int len, int timeout_ms);
  // Writes the whole buffer; returns the count written. A short write marks the line lost.
  int Write(const uint8_t* data, int len);

  // Set once a read or write found the device gone (unplugged, hung up, I/O error). Reads
  // then return 0 at once; the line code treats the line as lost.
  bool lost() const { return lost_errno_ != 0; }
  int lost_errno() const { return lost_errno_; }
  void MarkLost(int err) {
    if (lost_errno_ == 0) lost_errno_ = err ? err : -1;
  }
  // A modem line wants a short pause before each XMODEM block or answer byte.
  bool through_modem() const { return through_modem_; }
  void set_through_modem(bool on) { through_modem_ = on; }

  // What ends the reads' waits early (io/wake.h): a read that no byte has reached ends once
  // the wake has come and the line has then been quiet for the gap time. Empty for none.
  void set_wake(Wake wake) {
    wake_ = wake;
    transport_->SetWake(wake);
  }
  Wake wake() const { return wake_; }
  // When the last write ended (the line's creation before any): a modem's escape needs a
  // silence before it, which may have passed already.
  std::chrono::steady_clock::time_point last_write() const { return last_write_; }

  Transport& transport() { return *transport_; }
  int gap_ms() const { return gap_ms_; }

 protected:
  // The read itself, into a zeroed buf of len bytes: the count, or -1 when the line was lost
  // (marked). This one is the plain read: the transport's own timers, a shaped read by the
  // transport's block read.
  virtual int TimedRead(uint8_t* buf, size_t len, int timeout_ms, ReadShape shape);
  // The read of ReadOn, under the same contract as TimedRead: the transport's continued read.
  virtual int TimedReadOn(uint8_t* buf, size_t len, int timeout_ms);

 private:
  // Read's and ReadOn's frame around the read itself (n: the bytes wanted).
  int ReadWith(uint8_t* buf, int len, const std::function<int(size_t)>& read);

  std::unique_ptr<Transport> transport_;
  int gap_ms_;
  int write_timeout_ms_;
  int lost_errno_ = 0;
  bool through_modem_ = false;
  Wake wake_;
  std::chrono::steady_clock::time_point last_write_ = std::chrono::steady_clock::now();
};

// Within its scope the line's reads run to their own time-outs, whatever is asked of the line
// meanwhile: a transfer that has begun runs to its end or its own time-out.
class WakeOff {
 public:
  explicit WakeOff(Line& line) : line_(line), saved_(line.wake()) { line_.set_wake({}); }
  ~WakeOff() { line_.set_wake(saved_); }
  WakeOff(const WakeOff&) = delete;
  WakeOff& operator=(const WakeOff&) = delete;

 private:
  Line& line_;
  Wake saved_;
};

}  // namespace io
