#pragma once
// A serial device under the line code: the descriptor transport plus what only a serial
// device has, its line settings and modem lines by ioctls and its exclusive-use flag.
#include <termios.h>

#include "base/unique_fd.h"
#include "io/fd_transport.h"
#include "serial/port_control.h"

namespace serial {

class SerialDevice final : public io::FdTransport, public PortControl {
 public:
  // reported: the device's settings as it had them when opened; every SetLine changes only
  // what the line needs of them.
  SerialDevice(base::UniqueFd fd, const termios& reported)
      : io::FdTransport(std::move(fd)), reported_(reported) {}
  explicit SerialDevice(base::UniqueFd fd);
  ~SerialDevice() override;
  int SetLine(int baud, const Framing& framing) override;
  int SetModemLines(int bits, bool on) override;
  int ModemStatus(int& bits) override;
  // The device's descriptor, for tests.
  int fd() const { return descriptor(); }

 private:
  termios reported_{};
};

}  // namespace serial
