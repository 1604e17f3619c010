#pragma once
// The transport on a file descriptor: a serial device, a pseudo-terminal or a socket. The
// descriptor is made non-blocking, so that a write that cannot go on ends at its deadline.
#include <memory>

#include "base/unique_fd.h"
#include "io/timed_read.h"

namespace io {

class FdTransport : public TimedReadTransport {
 public:
  explicit FdTransport(base::UniqueFd fd);
  size_t WriteAll(const uint8_t* data, size_t len, int timeout_ms) override;
  void FlushInput() override;

 protected:
  // For a device layer built on this transport (the serial port's own ioctls).
  int descriptor() const { return fd_.get(); }
  bool is_tty() const { return is_tty_; }
  // Hands the descriptor to a layer that goes on over it (TLS); this transport is done.
  base::UniqueFd ReleaseDescriptor() { return std::move(fd_); }

 private:
  // Bytes straight from the descriptor into the read's buffer: one poll and one read a pull.
  Pulled Pull(uint8_t* dst, size_t want, int wait_ms, bool watch_wake) override;

  base::UniqueFd fd_;
  bool is_tty_;
};

std::unique_ptr<Transport> MakeFdTransport(base::UniqueFd fd);

}  // namespace io
