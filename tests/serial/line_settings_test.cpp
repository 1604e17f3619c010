// Framing and raw mode on the termios structure itself: a pseudo-terminal would not keep
// 7 data bits or parity.
#include "serial/line_settings.h"

#include <gtest/gtest.h>

namespace {

termios Cooked() {
  // What a freshly opened terminal typically reports, plus a few bits a port may carry.
  termios t{};
  t.c_iflag = ICRNL | IXON | IXOFF | BRKINT | ISTRIP | INPCK;
  t.c_oflag = OPOST | ONLCR;
  t.c_cflag = CS8 | CREAD | HUPCL | CRTSCTS | PARENB | PARODD;
  t.c_lflag = ICANON | ECHO | ECHOE | ISIG | IEXTEN;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 5;
  ::cfsetspeed(&t, B9600);
  return t;
}

TEST(LineSettings, FramingOfEachKind) {
  struct Case {
    int kind;
    serial::Framing burst;
    tcflag_t want;  // CSIZE, PARENB, PARODD and CSTOPB bits
  };
  const Case cases[] = {
      {serial::kKindBurst, {7, 2, 2}, CS7 | PARENB | CSTOPB},
      {serial::kKindBurst, {7, 1, 1}, CS7 | PARENB | PARODD},
      {serial::kKindBurst, {8, 5, 1}, CS8},  // an unknown parity is none
      {serial::kKindBurst, {9, 0, 3}, CS8},  // so are other data and stop bits
      {serial::kKindBurst, {8, 0, 2}, CS8 | CSTOPB},
      {serial::kKindDirect, {7, 2, 2}, CS8},
      {serial::kKindIrda, {7, 1, 2}, CS8},
      {serial::kKindUsb, {7, 2, 1}, CS8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "kind " << c.kind << " " << c.burst.databits
                                      << c.burst.parity << c.burst.stopbits);
    termios t = Cooked();
    serial::ApplyLineSettings(t, serial::FramingFor(c.kind, c.burst));
    EXPECT_EQ(t.c_cflag & (CSIZE | PARENB | PARODD | CSTOPB), c.want);
  }
}

TEST(LineSettings, RawWithoutFlowControlAndTheRestKept) {
  termios t = Cooked();
  serial::ApplyLineSettings(t, serial::Framing{});
  EXPECT_EQ(t.c_iflag & (ICRNL | IXON | IXOFF | BRKINT | ISTRIP | INPCK), 0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
  EXPECT_EQ(t.c_cflag & CRTSCTS, 0u);
  EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
  EXPECT_EQ(t.c_cc[VMIN], 0);
  EXPECT_EQ(t.c_cc[VTIME], 0);
  // Not ours to change: the hang-up on close, the speed, output details.
  EXPECT_NE(t.c_cflag & HUPCL, 0u);
  EXPECT_EQ(::cfgetospeed(&t), B9600);
  EXPECT_NE(t.c_oflag & ONLCR, 0u);
}

}  // namespace
