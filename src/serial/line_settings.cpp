#include "serial/line_settings.h"

#include <sys/ioctl.h>

#include <cerrno>

#include "serial/custom_speed.h"

namespace serial {

Framing FramingFor(int kind, const Framing& burst) {
  return kind == kKindBurst ? burst : Framing{};
}

void ApplyLineSettings(termios& t, const Framing& framing) {
  // Raw input: no break, parity marking, stripping, CR/LF translation or software flow
  // control. Parity errors are not checked: bytes are passed on as they came.
  t.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF |
                 IXANY | INPCK);
  t.c_oflag &= ~OPOST;
  t.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);

  t.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
  t.c_cflag |= framing.databits == 7 ? CS7 : CS8;
  if (framing.parity == 1) t.c_cflag |= PARENB | PARODD;
  if (framing.parity == 2) t.c_cflag |= PARENB;
  if (framing.stopbits == 2) t.c_cflag |= CSTOPB;
  // Modem status plays no part in reading or writing; the modem code asks for it itself.
  t.c_cflag |= CLOCAL | CREAD;

  // A read returns what is there at once; the timed read waits in poll.
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
}

bool SpeedConstant(int baud, speed_t& speed) {
  static constexpr struct {
    int baud;
    speed_t speed;
  } kSpeeds[] = {
      {50, B50},           {75, B75},           {110, B110},         {134, B134},
      {150, B150},         {200, B200},         {300, B300},         {600, B600},
      {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
      {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
      {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
      {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
      {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
      {3500000, B3500000}, {4000000, B4000000},
  };
  for (const auto& s : kSpeeds) {
    if (s.baud == baud) {
      speed = s.speed;
      return true;
    }
  }
  return false;
}

int ReadLineSettings(int fd, termios& t) { return ::tcgetattr(fd, &t) == 0 ? 0 : errno; }

int WriteLineSettings(int fd, const termios& reported, int baud, const Framing& framing) {
  termios t = reported;
  ApplyLineSettings(t, framing);
  speed_t speed;
  const bool constant = SpeedConstant(baud, speed);
  if (constant) {
    // No separate input speed: a custom rate set earlier would otherwise stay in force for
    // input, since the speed constants only cover the output bits.
    t.c_cflag &= ~CIBAUD;
    if (::cfsetspeed(&t, speed) != 0) return errno;
  }
  if (::tcsetattr(fd, TCSANOW, &t) != 0) return errno;
  // Without a constant the speed stays as reported for a moment and is then set exactly.
  if (!constant) return SetCustomSpeed(fd, baud);
  return 0;
}

int SetModemLines(int fd, int bits, bool on) {
  if (::ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &bits) == 0) return 0;
  if (errno == ENOTTY || errno == EINVAL) return 0;
  return errno;
}

}  // namespace serial
