#pragma once
// The transport on a file descriptor: a serial device, a pseudo-terminal or a socket. The
// descriptor is made non-blocking, so that a write that cannot go on ends at its deadline.
#include <memory>

#include "base/unique_fd.h"
#include "io/transport.h"

namespace io {

class FdTransport : public Transport {
 public:
  explicit FdTransport(base::UniqueFd fd);
  size_t WriteAll(const uint8_t* data, size_t len, int timeout_ms) override;
  ReadResult Read(uint8_t* buf, size_t len, int total_ms, int gap_ms,
                  ReadStart start = ReadStart::kFresh) override;
  void FlushInput() override;
  void SetWake(Wake wake) override;

 protected:
  // For a device layer built on this transport (the serial port's own ioctls).
  int descriptor() const { return fd_.get(); }
  bool is_tty() const { return is_tty_; }

 private:
  base::UniqueFd fd_;
  bool is_tty_;
  Wake wake_;
};

std::unique_ptr<Transport> MakeFdTransport(base::UniqueFd fd);

}  // namespace io
