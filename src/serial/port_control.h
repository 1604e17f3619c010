#pragma once
// What the line code asks of a port beyond its bytes: the line settings (bit rate and
// framing), the modem control lines, the modem status lines and throwing away unread input.
// A local serial device does these by ioctls; a network cradle by its own means (nothing
// for raw TCP, the Telnet COM-PORT option for RFC 2217). The line code does not care which.
#include "serial/comm.h"

namespace serial {

class PortControl {
 public:
  virtual ~PortControl() = default;
  // Raw bytes both ways at baud with framing, no flow control; 0 or errno.
  virtual int SetLine(int baud, const Framing& framing) = 0;
  // Raises (on) or drops the lines in bits (TIOCM_DTR, TIOCM_RTS); 0 or errno. A port without
  // modem lines is not an error.
  virtual int SetModemLines(int bits, bool on) = 0;
  // The TIOCM_* bits of the status lines; 0, or ENOTTY / EINVAL for a port without them
  // (a pseudo-terminal, a raw TCP port), or the errno of the query.
  virtual int ModemStatus(int& bits) = 0;
};

}  // namespace serial
