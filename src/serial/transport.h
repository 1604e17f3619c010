#pragma once
// The byte transport under every line protocol: write all, and read with a total and a gap
// time-out measured against one monotonic deadline. A serial device and a pseudo-terminal
// are both file-descriptor transports; a test may put a fault-injecting relay underneath.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "base/unique_fd.h"

namespace serial {

// Why a read ended. Callers of comm_read see only the count; the line code also asks
// whether the line was lost.
enum class ReadEnd {
  kFull,     // len bytes arrived
  kGap,      // bytes came, then none for the gap time
  kTimeout,  // the total time passed (possibly with nothing)
  kLost,     // the device reported an error or hang-up
};

struct ReadResult {
  size_t count = 0;
  ReadEnd end = ReadEnd::kTimeout;
  int error = 0;  // errno for kLost, else 0
};

class Transport {
 public:
  virtual ~Transport() = default;
  // Writes all len bytes; returns how many were written (fewer only when the device failed).
  virtual size_t WriteAll(const uint8_t* data, size_t len) = 0;
  // Reads into buf until len bytes have come, or gap_ms has passed without a byte once at
  // least one byte has come, or total_ms has passed since the start. When soh_len is not 0,
  // len is greater than 1 and the first byte is SOH (0x01), len becomes min(len, soh_len):
  // a 128-byte XMODEM block ends the read at once even when a 1024-byte block was asked for.
  virtual ReadResult Read(uint8_t* buf, size_t len, int total_ms, int gap_ms,
                          size_t soh_len) = 0;
  // Throws away input that has arrived but not been read.
  virtual void FlushInput() = 0;
  // The descriptor underneath, or -1 (termios and modem-line ioctls need it).
  virtual int fd() const = 0;
};

// A transport that owns fd (a serial device, a pseudo-terminal or a socket).
std::unique_ptr<Transport> MakeFdTransport(base::UniqueFd fd);

}  // namespace serial
