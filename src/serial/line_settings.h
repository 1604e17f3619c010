#pragma once
// Line settings of a port through termios: raw mode with the framing of the line's kind, the
// bit rate, and the modem control lines.
#include <termios.h>

#include "serial/comm.h"

namespace serial {

// The framing a line of kind runs with: burst's own for kind 99, 8N1 for every other kind.
Framing FramingFor(int kind, const Framing& burst);

// Turns t, as the port reported it, into the settings of a line with this framing: raw bytes
// both ways, receiver on, modem status ignored, no flow control of either kind, and reads
// that return at once (the timed read polls). Everything else stays as the port had it.
void ApplyLineSettings(termios& t, const Framing& framing);

// The termios speed constant for baud; false when termios has none (76800).
bool SpeedConstant(int baud, speed_t& speed);

// Reads the port's settings; 0 or errno.
int ReadLineSettings(int fd, termios& t);
// Writes reported, changed by ApplyLineSettings and set to baud; 0 or errno.
int WriteLineSettings(int fd, const termios& reported, int baud, const Framing& framing);

// Raises (on) or drops the modem control lines in bits (TIOCM_DTR, TIOCM_RTS); 0 or errno.
// A device without modem lines (a pseudo-terminal) is not an error.
int SetModemLines(int fd, int bits, bool on);

}  // namespace serial
