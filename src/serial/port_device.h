#pragma once
// Opening a port's device for this process alone, and the logged steps that bring it to the
// line settings of a kind. comm_open, comm_probe and the infrared handshake share them.
#include <termios.h>

#include <string>

#include "base/unique_fd.h"
#include "serial/comm.h"

namespace serial {

// Opens path for reading and writing, not as a controlling terminal, and for this process
// alone: TIOCEXCL keeps other users out, flock other instances (TIOCEXCL does not stop root).
// On failure the descriptor is empty and err holds the errno (EWOULDBLOCK when another
// instance holds the port).
base::UniqueFd OpenPortDevice(const std::string& path, int& err);

// Closes a descriptor from OpenPortDevice, clearing its exclusive-use flag first.
void ClosePortDevice(base::UniqueFd& fd);

// Open results, shared with ir_cradle_set_baud.
inline constexpr int kOpenFailed = -1;
inline constexpr int kStateUnreadable = -3;
inline constexpr int kStateRefused = -4;

// Opens path, reads its settings into reported and writes the line settings of framing at
// baud with DTR and RTS raised. Each failure is logged as an error line and closes the
// descriptor; the result is 0 or one of the codes above.
int OpenConfiguredPort(const std::string& path, int baud, const Framing& framing,
                       base::UniqueFd& fd, termios& reported);

}  // namespace serial
