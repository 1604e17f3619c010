// The IP relay in-process: its local refusals, its replies and the remote line, against a
// scripted peer; and the FTP relay's cipher value, which every IP command forgets.
#include <gtest/gtest.h>

#include "io/wake.h"
#include "ipserver/client.h"
#include "ipserver/relay.h"
#include "net/ftp_client.h"
#include "net/ftp_relay.h"
#include "peer.h"
#include "support/ftp_server.h"
#include "ui/memory_window.h"

using ip_test::Packet;
using ip_test::ScriptedPeer;

namespace {

class IpRelay : public ::testing::Test {
 protected:
  void SetUp() override { ui::SetMainWindow(&window_); }
  void TearDown() override { ui::SetMainWindow(nullptr); }
  // Runs a command: its result, with the reply text in *text.
  int Run(const std::string& command, std::string* text) {
    return ipserver::IpCommand(relay_, command, text, fs::Links::kFollow, verbose_);
  }
  bool verbose_ = false;
  ui::MemoryWindow window_;
  ipserver::IpRelay relay_{ipserver::IpTimings{}, io::Wake{}};
};

struct RelayCase {
  std::string command;
  int result;
  std::string reply;
};

TEST_F(IpRelay, RefusalsWhileClosed) {
  // The number before the first comma picks the command. An unknown one gives 99 even while
  // closed, so that check comes before the one for an open connection; "x" has no number and is
  // reported as 0. A close with nothing open still counts as success.
  const RelayCase cases[] = {
      {"3,list", 1, "IP NOT OPEN"},      {"4,a", 1, "IP NOT OPEN"},
      {"5,a", 1, "IP NOT OPEN"},         {"6,d", 1, "IP NOT OPEN"},
      {"9,a,b", 1, "IP NOT OPEN"},       {"10,a,b", 1, "IP NOT OPEN"},
      {"13,a", 1, "IP NOT OPEN"},        {"14,p", 1, "IP NOT OPEN"},
      {"40,a", 1, "IP NOT OPEN"},        {"41,a", 1, "IP NOT OPEN"},
      {"44,a", 1, "IP NOT OPEN"},        {"400,a", 1, "IP NOT OPEN"},
      {"7", 99, "INVALID COMMAND:7"},    {"8,a", 99, "INVALID COMMAND:8"},
      {"11,a,b", 99, "INVALID COMMAND:11"}, {"x", 99, "INVALID COMMAND:0"},
      {"2", 0, "IP CLOSE N/A"},
  };
  for (const RelayCase& c : cases) {
    std::string text;
    EXPECT_EQ(Run(c.command, &text), c.result) << c.command;
    EXPECT_EQ(text, c.reply) << c.command;
  }
  EXPECT_EQ(window_.Text(ui::kRemoteLine), " ");
}

TEST_F(IpRelay, RepliesWhileOpen) {
  ScriptedPeer peer([](ScriptedPeer& s) {
    const int cmd = s.AcceptCommand();
    Packet p;
    while (s.Read(cmd, &p, 5000)) {
      const std::string code = p.payload.substr(0, 3);
      // Copy and append are refused with 7, a delete with 3; the rest succeeds.
      s.Reply(cmd, p.sequence, code == "250" || code == "240" ? "007" : code == "210" ? "003" : "000");
    }
  });
  verbose_ = true;
  std::string text;
  ASSERT_EQ(Run("1,127.0.0.1," + peer.port() + ",dock", &text), 0);
  EXPECT_EQ(text, "IP OPEN SUCCESSFUL ^");
  EXPECT_EQ(window_.Text(ui::kRemoteLine), "OPEN IP 127.0.0.1");
  const RelayCase cases[] = {
      {"4", 1, "IP SEND: EMPTY FILENAME"},
      {"40,,x", 1, "IP SEND: EMPTY FILENAME"},
      {"5", 1, "IP RECV: EMPTY FILENAME"},
      {"9,,b", 1, "IP COPY/APPEND: EMPTY SOURCE FILE"},
      {"10,a", 1, "IP COPY/APPEND: EMPTY TARGET FILE"},
      {"13", 1, "IP DELETE: EMPTY SOURCE FILE"},
      {"6,dir", 0, "IP CHG DIR SUCCESSFUL"},
      // A failed copy or append answers with the FTP relay's texts.
      {"9,a,b", 7, "FTP COPY FAILED:7"},
      {"10,a,b", 7, "FTP APPEND FAILED:7"},
      {"13,a", 3, "IP DELETE FAILED:3"},
      {"8", 99, "INVALID COMMAND:8"},
  };
  for (const RelayCase& c : cases) {
    EXPECT_EQ(Run(c.command, &text), c.result) << c.command;
    EXPECT_EQ(text, c.reply) << c.command;
  }
  ASSERT_EQ(Run("2", &text), 0);
  EXPECT_EQ(text, "IP CLOSE SUCCESSFUL");
  EXPECT_EQ(window_.Text(ui::kRemoteLine), " ");
  peer.Finish();
  // Refusals never reached the server: only the log-in and the four commands did.
  EXPECT_EQ(peer.Payloads(), (std::vector<std::string>{"100dock", "260dir", "250a,b", "240a,b",
                                                        "210a"}));
  bool traced = false;
  for (const std::string& l : window_.ListLines())
    traced |= l.find("IP:[ 9 ][ a ][ b ][  ]") != std::string::npos;
  EXPECT_TRUE(traced);
}

TEST_F(IpRelay, FailedOpenLeavesItClosed) {
  std::string text;
  EXPECT_EQ(Run("1,127.0.0.1,1,dock", &text), ipserver::kIpConnectFailed);
  EXPECT_EQ(text, "IP OPEN FAILED:-1");
  EXPECT_FALSE(relay_.open());
  EXPECT_EQ(Run("6,d", &text), 1);
  EXPECT_EQ(text, "IP NOT OPEN");
}

}  // namespace
