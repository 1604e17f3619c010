#include "serial/port_device.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>

#include <cerrno>

#include "config/log.h"
#include "serial/line_settings.h"

namespace serial {

base::UniqueFd OpenPortDevice(const std::string& path, int& err) {
  err = 0;
  // O_NONBLOCK only for the open itself: a serial device without CLOCAL would otherwise wait
  // for carrier detect before open returns.
  base::UniqueFd fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) {
    err = errno;
    return fd;
  }
  // The lock first: the exclusive flag belongs to the terminal device, not to this
  // descriptor, so a probe that finds the port held must neither set nor clear it. Closed
  // here without TIOCNXCL, the holder (root passes TIOCEXCL) keeps its exclusive use.
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    err = errno;
    fd.reset();
    return fd;
  }
  // A device that is no terminal cannot be marked exclusive; the lock still guards it.
  ::ioctl(fd.get(), TIOCEXCL);
  int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    err = errno;
    ClosePortDevice(fd);
    return fd;
  }
  return fd;
}

void ClosePortDevice(base::UniqueFd& fd) {
  // The flag outlives the descriptor on a pseudo-terminal and would refuse the next open.
  if (fd) ::ioctl(fd.get(), TIOCNXCL);
  fd.reset();
}

int OpenConfiguredPort(const std::string& path, int baud, const Framing& framing,
                       base::UniqueFd& fd, termios& reported) {
  int err = 0;
  fd = OpenPortDevice(path, err);
  if (!fd) {
    config::LogError("Comm CreateFile Error: %d", err);
    return kOpenFailed;
  }
  // The driver queues need no request here: the kernel's buffers are fixed.
  if ((err = ReadLineSettings(fd.get(), reported)) != 0) {
    config::LogError("Comm GetCommState Error: %d", err);
    ClosePortDevice(fd);
    return kStateUnreadable;
  }
  if ((err = WriteLineSettings(fd.get(), reported, baud, framing)) != 0 ||
      (err = SetModemLines(fd.get(), TIOCM_DTR | TIOCM_RTS, true)) != 0) {
    config::LogError("Comm SetCommState Error: %d", err);
    ClosePortDevice(fd);
    return kStateRefused;
  }
  return 0;
}

}  // namespace serial
