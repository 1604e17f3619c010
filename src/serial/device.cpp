#include "serial/device.h"

#include <sys/ioctl.h>

#include <cerrno>

namespace serial {

SerialDevice::~SerialDevice() {
  // The exclusive-use flag of a pseudo-terminal outlives the descriptor; left set, it would
  // refuse the next open of the port by anyone but root.
  if (is_tty()) ::ioctl(descriptor(), TIOCNXCL);
}

int SerialDevice::ModemStatus(int& bits) const {
  bits = 0;
  return ::ioctl(descriptor(), TIOCMGET, &bits) == 0 ? 0 : errno;
}

}  // namespace serial
