// Opening ports: the device path of a port number, exclusivity, the logged failures, probing,
// and the line settings as the kernel reports them afterwards.
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "base/strprintf.h"
#include "config/port_map.h"
#include "config/settings.h"
#include "serial/comm.h"
#include "serial/device.h"
#include "serial_test_support.h"

using serial_test::LogCapture;
using testing_support::PtyPair;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

const char kIni[] =
    "[setup]\r\n"
    "commport=12\r\n"
    "commdevice=C:\\dev\\ttyACM0\r\n"
    "interchardelay=40\r\n"
    "[ports]\r\n"
    "com03=/dev/serial/by-id/usb-cradle\r\n"
    "com12=/dev/ttyUSB0\r\n"
    "com40=/dev/ttyACM3\r\n";

// The map as a worker reads it from the INI file, with the commdevice of each case.
TEST(PortDevicePath, CommdeviceThenPortsMapThenDefault) {
  TempDir dir;
  const std::string ini = dir / "dockrun.ini";
  WriteFile(ini, kIni);
  struct Case {
    std::string commdevice;
    std::string inipath;
    int port;
    std::string want;
  };
  const Case cases[] = {
      {"/dev/pts/7", ini, 12, "/dev/pts/7"},
      {"", ini, 12, "/dev/ttyUSB0"},
      {"", ini, 3, "/dev/serial/by-id/usb-cradle"},
      {"", ini, 5, "/dev/ttyS4"},
      {"", ini, 40, "/dev/ttyACM3"},  // above the search's table, still a two-digit key
      {"", "", 12, "/dev/ttyS11"},
      {"", dir / "missing.ini", 1, "/dev/ttyS0"},
  };
  for (const Case& c : cases) {
    serial::LineOptions options;
    options.ports = config::ReadPortMap(c.inipath);
    options.ports.commdevice = c.commdevice;
    EXPECT_EQ(serial::PortDevicePath(c.port, options), c.want) << c.port << " " << c.inipath;
  }
}

// The options carry the map they are given; the settings' INI file is not consulted, so a
// file changed after the options were built does not move a port.
TEST(LineOptionsFrom, TakesTheSettingsAndTheGivenMap) {
  TempDir dir;
  config::Settings s;
  s.inipath = dir / "dockrun.ini";
  s.interchardelay = 40;
  s.altreadport = 1;
  s.modemline = 1;
  WriteFile(s.inipath, kIni);
  serial::LineOptions o = serial::LineOptionsFrom(s, config::ReadPortMap(s.inipath));
  EXPECT_EQ(o.interchardelay, 40);
  EXPECT_TRUE(o.altreadport);
  EXPECT_TRUE(o.modemline);
  EXPECT_EQ(o.ports.commdevice, "/dev/ttyACM0");
  EXPECT_EQ(serial::PortDevicePath(12, o), "/dev/ttyACM0");

  WriteFile(s.inipath, "[setup]\r\ncommport=1\r\ncommdevice=/dev/ttyUSB7\r\n");
  EXPECT_EQ(serial::PortDevicePath(12, o), "/dev/ttyACM0");

  s.altreadport = 0;
  s.modemline = 0;
  config::PortMap map;
  map.device[12] = "/dev/ttyUSB3";
  o = serial::LineOptionsFrom(s, map);
  EXPECT_EQ(o.ports.commdevice, "") << "the file's commdevice is not read";
  EXPECT_EQ(serial::PortDevicePath(12, o), "/dev/ttyUSB3");
  EXPECT_FALSE(o.altreadport);
  EXPECT_FALSE(o.modemline);
}

int BusyErrno() {
  // Root passes TIOCEXCL and meets the lock; anyone else is refused by TIOCEXCL first.
  return ::geteuid() == 0 ? EWOULDBLOCK : EBUSY;
}

TEST(CommOpen, SecondOpenAndProbeFailWhileThePortIsOpen) {
  LogCapture log;
  PtyPair pty;
  serial::LineOptions options = serial_test::PtyOptions(pty);
  serial::CommHandle first = serial::comm_open(1, 57600, serial::kKindDirect, options);
  ASSERT_TRUE(first);

  EXPECT_FALSE(serial::comm_open(1, 57600, serial::kKindDirect, options));
  const std::string busy = base::StrPrintf("Comm CreateFile Error: %d", BusyErrno());
  EXPECT_EQ(log.Count("ERR", busy), 1) << log.Text();

  ::testing::internal::CaptureStdout();
  int probe = serial::comm_probe(1, options);
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(probe, -1);
  EXPECT_EQ(out, busy + "\n");
  EXPECT_EQ(log.Count("ERR", busy), 1);  // the probe does not log
  // Neither the refused open nor the probe lifted the holder's exclusive use (root gets as
  // far as the lock, so only the order of lock and flag protects it).
  int exclusive = 0;
  ASSERT_EQ(::ioctl(first->device()->fd(), TIOCGEXCL, &exclusive), 0);
  EXPECT_EQ(exclusive, 1);

  serial::comm_close(first);
  EXPECT_FALSE(first);
  ::testing::internal::CaptureStdout();
  probe = serial::comm_probe(1, options);
  out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(probe, 0);
  EXPECT_EQ(out, "");
  // The probe closed at once: the port opens again, and still only once.
  serial::CommHandle again = serial::comm_open(1, 57600, serial::kKindDirect, options);
  EXPECT_TRUE(again);
  EXPECT_EQ(serial::comm_probe(1, options), -1);
}

TEST(CommOpen, FailuresAreLoggedWithTheErrorNumber) {
  TempDir dir;
  WriteFile(dir / "plain-file", "");
  PtyPair pty;
  struct Case {
    std::string device;
    int baud;
    int kind;
    std::string logged;
    int times;
  };
  const Case cases[] = {
      {dir / "no-such-device", 57600, serial::kKindDirect,
       base::StrPrintf("Comm CreateFile Error: %d", ENOENT), 1},
      {dir / "plain-file", 57600, serial::kKindDirect,
       base::StrPrintf("Comm GetCommState Error: %d", ENOTTY), 1},
      {pty.slave_path(), 0, serial::kKindBurst, base::StrPrintf("Comm SetCommState Error: %d", EINVAL), 1},
      // The infrared handshake fails, is tried once more, and comm_open gives up.
      {dir / "no-such-device", 57600, serial::kKindIrda,
       base::StrPrintf("Comm CreateFile Error: %d", ENOENT), 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.logged);
    LogCapture log;
    serial::LineOptions options;
    options.ports.commdevice = c.device;
    EXPECT_FALSE(serial::comm_open(1, c.baud, c.kind, options));
    EXPECT_EQ(log.Count("ERR", c.logged), c.times) << log.Text();
  }
  // A failed configuration closed the port again.
  serial::LineOptions options = serial_test::PtyOptions(pty);
  EXPECT_TRUE(serial::comm_open(1, 57600, serial::kKindDirect, options));
}

TEST(CommProbe, MissingDevicePrintsTheErrorNumber) {
  TempDir dir;
  serial::LineOptions options;
  options.ports.commdevice = dir / "ttyUSB9";
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(serial::comm_probe(5, options), -1);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            base::StrPrintf("Comm CreateFile Error: %d\n", ENOENT));
}

TEST(CommOpen, LineIsRawWithTheKindsStopBitsAndSpeed) {
  // A pseudo-terminal keeps stop bits and speed but forces 8 data bits and no parity; the
  // full framing is checked on the termios structure elsewhere.
  struct Case {
    int kind;
    serial::Framing framing;
    bool two_stop_bits;
  };
  const Case cases[] = {
      {serial::kKindBurst, {7, 2, 2}, true},
      {serial::kKindDirect, {7, 2, 2}, false},  // only burst receive takes the framing
      {serial::kKindUsb, {8, 0, 1}, false},
  };
  PtyPair pty;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    serial::LineOptions options = serial_test::PtyOptions(pty);
    options.framing = c.framing;
    serial::CommHandle h = serial::comm_open(1, 19200, c.kind, options);
    ASSERT_TRUE(h);
    termios t;
    ASSERT_EQ(::tcgetattr(h->device()->fd(), &t), 0);
    EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.two_stop_bits);
    EXPECT_EQ(::cfgetospeed(&t), B19200);
    EXPECT_EQ(::cfgetispeed(&t), B19200);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF | ICRNL), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_cflag & CRTSCTS, 0u);
    EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
    EXPECT_EQ(t.c_cc[VMIN], 0);
    EXPECT_EQ(t.c_cc[VTIME], 0);
  }
}

TEST(CommOpen, SpeedsWithAndWithoutATermiosConstant) {
  // In this order, so that a constant rate also replaces a custom one.
  const int rates[] = {9600, 76800, 57600, 115200, 76800, 250000, 38400};
  PtyPair pty;
  for (int baud : rates) {
    SCOPED_TRACE(baud);
    serial::CommHandle h = serial::comm_open(1, baud, serial::kKindDirect, serial_test::PtyOptions(pty));
    ASSERT_TRUE(h);
    unsigned ispeed = 0, ospeed = 0;
    ASSERT_TRUE(serial_test::ReadSpeeds(h->device()->fd(), ispeed, ospeed));
    EXPECT_EQ(ospeed, static_cast<unsigned>(baud));
    EXPECT_EQ(ispeed, static_cast<unsigned>(baud));
  }
}

}  // namespace
