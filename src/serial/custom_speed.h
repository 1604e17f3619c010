#pragma once
// Bit rates that termios has no constant for go through termios2 and BOTHER. The kernel's
// termios2 header clashes with <termios.h>, so this lives in a file of its own.

namespace serial {

// Sets both directions of fd to baud; 0 or errno.
int SetCustomSpeed(int fd, int baud);

}  // namespace serial
