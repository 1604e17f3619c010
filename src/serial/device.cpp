#include "serial/device.h"

#include <sys/ioctl.h>

#include <cerrno>

#include "serial/line_settings.h"

namespace serial {

SerialDevice::SerialDevice(base::UniqueFd fd) : io::FdTransport(std::move(fd)) {
  (void)ReadLineSettings(descriptor(), reported_);
}

SerialDevice::~SerialDevice() {
  // The exclusive-use flag of a pseudo-terminal outlives the descriptor; left set, it would
  // refuse the next open of the port by anyone but root.
  if (is_tty()) ::ioctl(descriptor(), TIOCNXCL);
}

int SerialDevice::SetLine(int baud, const Framing& framing) {
  return WriteLineSettings(descriptor(), reported_, baud, framing);
}

int SerialDevice::SetModemLines(int bits, bool on) {
  return serial::SetModemLines(descriptor(), bits, on);
}

int SerialDevice::ModemStatus(int& bits) {
  bits = 0;
  return ::ioctl(descriptor(), TIOCMGET, &bits) == 0 ? 0 : errno;
}

}  // namespace serial
