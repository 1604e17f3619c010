// Burst mode on a network cradle: ser2net serves the sending device's line with RFC 2217, and
// the program's framing reaches the device server's port.
#include <termios.h>

#include "burst_fixture.h"
#include "support/ser2net_server.h"

using namespace testing_support;

namespace {

const std::string kStx = "\x02";
const std::string kEtx = "\x03";

TEST_F(BurstTest, ParityReachesTheNetworkCradle) {
  if (!Ser2netInstalled()) GTEST_SKIP() << "ser2net is not installed";
  Ser2netServer server(line_.slave_path(), "telnet(rfc2217)");
  device_ = "rfc2217://127.0.0.1:" + std::to_string(server.port());
  Start("parity=1\r\ndatabits=7\r\nstopbits=2\r\n");
  EXPECT_NE(Output().find("COMMPORT = " + device_), std::string::npos) << Output();
  // ser2net starts its port at 115200 8N1; the program's settings replace them. A
  // pseudo-terminal keeps PARODD and CSTOPB, though not CS7 and PARENB.
  EXPECT_TRUE(Eventually([this] {
    termios now;
    return ::tcgetattr(line_.master(), &now) == 0 && (now.c_cflag & CSTOPB) != 0 &&
           (now.c_cflag & PARODD) != 0 && ::cfgetospeed(&now) == B57600;
  })) << Output();
  line_.Write(kStx + "abc\xff" + kEtx);
  ASSERT_TRUE(SeeOutput("RECEIVED 4 Bytes")) << Output();
  EXPECT_EQ(ReadFile(StreamFile(1)), "abc\xff");
}

}  // namespace
