// Network cradles in the serial layer: the device forms, and a raw tcp:// port as the line
// code sees it (its connect handed in, here one end of a socket pair).
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "serial/comm.h"
#include "serial/modem.h"
#include "serial/net_device.h"
#include "serial/port_control.h"
#include "serial_test_support.h"

using serial_test::LogCapture;

namespace {

TEST(ParseNetDevice, FormsHostsAndPorts) {
  struct Case {
    const char* path;
    int result;
    serial::NetScheme scheme;
    const char* host;
    const char* port;
  };
  using serial::NetScheme;
  const Case cases[] = {
      {"tcp://127.0.0.1:7000", 0, NetScheme::kTcp, "127.0.0.1", "7000"},
      {"rfc2217://cradle.example:2217", 0, NetScheme::kRfc2217, "cradle.example", "2217"},
      {"tcp://[::1]:7000", 0, NetScheme::kTcp, "::1", "7000"},
      {"rfc2217://[fe80::1%eth0]:7000/", 0, NetScheme::kRfc2217, "fe80::1%eth0", "7000"},
      {"/dev/ttyUSB0", serial::kNetNotNetwork, NetScheme::kNone, "", ""},
      {"TCP://host:1", serial::kNetNotNetwork, NetScheme::kNone, "", ""},
      {"tcp://host", serial::kNetMalformed, NetScheme::kNone, "", ""},
      {"tcp://:7000", serial::kNetMalformed, NetScheme::kNone, "", ""},
      {"tcp://host:", serial::kNetMalformed, NetScheme::kNone, "", ""},
      {"tcp://host:0", serial::kNetMalformed, NetScheme::kNone, "", ""},
      {"tcp://host:70000", serial::kNetMalformed, NetScheme::kNone, "", ""},
      {"tcp://host:70x", serial::kNetMalformed, NetScheme::kNone, "", ""},
      {"tcp://::1:7000", serial::kNetMalformed, NetScheme::kNone, "", ""},
      {"tcp://[::1]7000", serial::kNetMalformed, NetScheme::kNone, "", ""},
  };
  for (const Case& c : cases) {
    serial::NetDevice d;
    EXPECT_EQ(serial::ParseNetDevice(c.path, &d), c.result) << c.path;
    EXPECT_EQ(d.scheme, c.scheme) << c.path;
    EXPECT_EQ(d.host, c.host) << c.path;
    EXPECT_EQ(d.port, c.port) << c.path;
  }
}

class RawTcpPort : public ::testing::Test {
 protected:
  // Port 1 is tcp://cradle:7000, reached through a socket pair whose other end is peer_.
  serial::CommHandle Open() {
    int sv[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    peer_ = base::UniqueFd(sv[1]);
    auto given = std::make_shared<base::UniqueFd>(sv[0]);
    serial::LineOptions options;
    options.interchardelay = 30;
    options.ports.commdevice = "tcp://cradle:7000";
    options.connect = [this, given](const serial::NetDevice& d, const io::Wake&,
                                    base::UniqueFd* socket) {
      asked_ = d.host + " " + d.port;
      *socket = std::move(*given);
      return 0;
    };
    return serial::comm_open(1, 57600, serial::kKindDirect, options);
  }
  void Send(const std::string& bytes) {
    ASSERT_EQ(::write(peer_.get(), bytes.data(), bytes.size()),
              static_cast<ssize_t>(bytes.size()));
  }

  base::UniqueFd peer_;
  std::string asked_;
};

// The settings are the device server's own, there are no modem lines (ring and carrier read
// as on, as on a pseudo-terminal), and a purge drops what has reached the PC.
TEST_F(RawTcpPort, SettingsAreNoOpsAndPurgeDropsWhatCame) {
  serial::CommHandle port = Open();
  ASSERT_TRUE(port);
  EXPECT_EQ(asked_, "cradle 7000");
  EXPECT_EQ(port->network_device(), "tcp://cradle:7000");
  EXPECT_EQ(port->device(), nullptr);
  ASSERT_NE(port->control(), nullptr);
  EXPECT_EQ(port->control()->SetLine(9600, serial::Framing{7, 2, 2}), 0);
  EXPECT_EQ(port->control()->SetModemLines(TIOCM_DTR, false), 0);
  EXPECT_EQ(serial::modem_signal(*port, serial::kModemRlsd), serial::kModemRlsd);

  // A socket pair's bytes are in the receiving end once the write returns.
  Send("stale answer");
  uint8_t buf[64];
  port->transport().FlushInput();
  EXPECT_EQ(serial::comm_read(*port, buf, 32, 200, serial::kNoBlockHint), 0);
  Send("fresh");
  EXPECT_EQ(serial::comm_read(*port, buf, 32, 2000, serial::kNoBlockHint), 5);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 5), "fresh");
}

// The device server going away is a lost line, not endless silence.
TEST_F(RawTcpPort, ServerClosingLosesTheLine) {
  serial::CommHandle port = Open();
  ASSERT_TRUE(port);
  peer_.reset();
  uint8_t buf[8];
  EXPECT_EQ(serial::comm_read(*port, buf, 4, 5000, serial::kNoBlockHint), 0);
  EXPECT_TRUE(port->lost());
}

TEST(NetPortOpen, FailuresAreNamed) {
  struct Case {
    const char* device;
    int connect_error;
    const char* logged;
  };
  const Case cases[] = {
      {"tcp://cradle", 0, "Comm Device Error: not HOST:PORT: tcp://cradle"},
      {"tcp://cradle:7000", ECONNREFUSED, "Comm Connect Error: 111 tcp://cradle:7000"},
  };
  for (const Case& c : cases) {
    LogCapture log;
    serial::LineOptions options;
    options.ports.commdevice = c.device;
    options.connect = [&c](const serial::NetDevice&, const io::Wake&, base::UniqueFd*) {
      return c.connect_error;
    };
    EXPECT_FALSE(serial::comm_open(1, 57600, serial::kKindDirect, options)) << c.device;
    EXPECT_EQ(log.Count("ERR", c.logged), 1) << log.Text();
  }
}

}  // namespace
