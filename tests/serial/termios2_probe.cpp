// The kernel's termios2 apart from <termios.h>, whose names it shares.
#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace serial_test {

bool ReadSpeeds(int fd, unsigned& ispeed, unsigned& ospeed) {
  struct termios2 t;
  if (::ioctl(fd, TCGETS2, &t) != 0) return false;
  ispeed = t.c_ispeed;
  ospeed = t.c_ospeed;
  return true;
}

}  // namespace serial_test
