#pragma once
// A serial device under the line code: the descriptor transport plus what only a serial
// device has, its modem status lines and its exclusive-use flag.
#include "base/unique_fd.h"
#include "io/fd_transport.h"

namespace serial {

class SerialDevice final : public io::FdTransport {
 public:
  explicit SerialDevice(base::UniqueFd fd) : io::FdTransport(std::move(fd)) {}
  ~SerialDevice() override;
  // The TIOCM_* bits of the modem status lines in bits; 0, or the errno of the query (ENOTTY
  // or EINVAL for a device without them, such as a pseudo-terminal).
  int ModemStatus(int& bits) const;
  // The device's descriptor, for the serial layer's own ioctls (line settings) and tests.
  int fd() const { return descriptor(); }
};

}  // namespace serial
