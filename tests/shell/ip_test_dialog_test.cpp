// The IP Test dialog's logic against the project's real servers on loopback: opening, the
// enabling by kind, the input checks in their order, each kind's test and its texts, the FTP
// port that outlives the test, a test refused while a relay holds the connection, and an HTTP
// test answered while a line's WEB command waits.
#include "shell/ip_test_dialog.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "http/client.h"
#include "http/http_peer.h"
#include "config/settings.h"
#include "io/wake.h"
#include "ipserver/client.h"
#include "ipserver/peer.h"
#include "ipserver/relay.h"
#include "net/ftp_client.h"
#include "net/ftp_relay.h"
#include "support/eventually.h"
#include "support/ftp_server.h"
#include "support/ip_server.h"
#include "support/listen.h"
#include "support/temp_dir.h"
#include "support/tls_certs.h"
#include "support/web_server.h"
#include "ui/memory_window.h"

using shell::IpTestDialog;
using shell::TestKind;
using testing_support::Exists;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

using namespace std::chrono_literals;

class IpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::SetMainWindow(&window_);
    cwd_ = std::filesystem::current_path();
    // The listing goes to "testdir" in the current directory.
    std::filesystem::current_path(dir_.path());
    quick_.reply_byte_ms = 3000;
    quick_.data_ms = 3000;
    quick_.accept_ms = 3000;
  }
  void TearDown() override {
    std::filesystem::current_path(cwd_);
    ui::SetMainWindow(nullptr);
  }
  IpTestDialog Dialog(TestKind kind, const std::string& port) {
    IpTestDialog d(dir_.path() + "/dockrun.ini");
    d.Select(kind);
    d.host = "127.0.0.1";
    d.user = "dock";
    d.password = "dock";
    d.port = port;
    d.passive = true;
    d.SetFtpTimings(quick_);
    return d;
  }
  net::FtpTimings quick_;
  ui::MemoryWindow window_;
  TempDir dir_;
  std::filesystem::path cwd_;
};

TEST_F(IpTest, OpensWithHttpAndTheIniValues) {
  {
    IpTestDialog d(dir_.path() + "/absent.ini");
    EXPECT_EQ(d.kind(), TestKind::kHttp);
    EXPECT_EQ(d.port, "80");
    EXPECT_EQ(d.host, "");
    EXPECT_EQ(d.user, "");
  }
  WriteFile(dir_.path() + "/dockrun.ini", "[setup]\r\niphost=files.example\r\nipuser=scanner7\r\n");
  IpTestDialog d(dir_.path() + "/dockrun.ini");
  EXPECT_EQ(d.host, "files.example");
  EXPECT_EQ(d.user, "scanner7");
  const struct {
    TestKind kind;
    const char* port;
    bool password, passive, listing;
  } kinds[] = {{TestKind::kFtp, "21", true, true, true},
               {TestKind::kIpServer, "5000", false, false, true},
               {TestKind::kHttp, "80", false, false, false}};
  for (const auto& k : kinds) {
    d.Select(k.kind);
    EXPECT_EQ(d.port, k.port);
    EXPECT_EQ(d.PasswordEnabled(), k.password);
    EXPECT_EQ(d.PassiveEnabled(), k.passive);
    EXPECT_EQ(d.ListingEnabled(), k.listing);
  }
}

TEST_F(IpTest, InputIsCheckedHostUserPortInThisOrder) {
  const struct {
    TestKind kind;
    const char *host, *user, *port, *caption;
    int focus;
  } cases[] = {
      {TestKind::kFtp, "", "", "0", "HOST", shell::kIpTestHost},
      {TestKind::kFtp, "h", "", "0", "USER", shell::kIpTestUser},
      {TestKind::kFtp, "h", "u", "0", "Port", shell::kIpTestPort},
      {TestKind::kIpServer, "h", "", "abc", "Port", shell::kIpTestPort},
      {TestKind::kHttp, "h", "", "", "Port", shell::kIpTestPort},
  };
  for (const auto& c : cases) {
    IpTestDialog d(dir_.path() + "/dockrun.ini");
    d.Select(c.kind);
    d.host = c.host;
    d.user = c.user;
    d.port = c.port;
    const shell::TestOutcome out = d.Test();
    EXPECT_EQ(out.text, "Invalid Input");
    EXPECT_EQ(out.caption, c.caption);
    EXPECT_EQ(out.focus, c.focus);
    EXPECT_TRUE(out.warning);
  }
}

TEST_F(IpTest, Ftp) {
  testing_support::FtpServer ftp;
  ::mkdir((ftp.root() + "sub").c_str(), 0755);
  IpTestDialog d = Dialog(TestKind::kFtp, std::to_string(ftp.port()));
  d.listing = true;
  shell::TestOutcome out = d.Test();
  EXPECT_EQ(out.text, "Connect Successful");
  EXPECT_EQ(out.caption, "FTP");
  EXPECT_FALSE(out.warning);
  EXPECT_TRUE(Exists(dir_.path() + "/testdir"));
  ::unlink((dir_.path() + "/testdir").c_str());

  d.cwd = "no-such-dir";
  out = d.Test();
  EXPECT_EQ(out.text, "Connect Successful\r\nCWD Failed");
  EXPECT_FALSE(Exists(dir_.path() + "/testdir")) << "no listing after a failed change";

  d.cwd = "";
  d.password = "wrong";
  out = d.Test();
  EXPECT_EQ(out.text, "Connect Failed\r\nrcode = " + std::to_string(net::kFtpOpenPass));
  EXPECT_TRUE(out.warning);

  // The port typed for the test is the test's own: a relay's session keeps the port it has.
  net::FtpRelay relay(quick_, io::Wake{});
  relay.SetDefaults("127.0.0.1", "dock", "dock");
  std::string reply;
  EXPECT_EQ(net::FtpCommand(relay, 1, "1", &reply), net::kFtpOpenConnect) << reply;
  // While the relay holds its connection, a test runs on its own and leaves it alone.
  relay.session().SetControlPort(ftp.port());
  EXPECT_EQ(net::FtpCommand(relay, 1, "1", &reply), 0) << reply;
  d.password = "dock";
  out = d.Test();
  EXPECT_EQ(out.text, "Connect Successful");
  EXPECT_TRUE(relay.session().connected());
  EXPECT_EQ(net::FtpCommand(relay, 1, "6,sub", &reply), 0) << reply;
  relay.CloseIfOpen();
}

// A test started while a relay's transfer hangs on a stalled server is answered at once: the
// relay's session is not the test's, and nothing of it is waited for.
TEST_F(IpTest, FtpTestDuringAStalledRelayTransfer) {
  testing_support::FtpServer stalling({"--stall-after", "1000"});
  testing_support::FtpServer ftp;
  WriteFile(stalling.root() + "big.bin", std::string(200000, 'b'));
  net::FtpTimings slow = quick_;
  slow.data_ms = 60000;  // the relay would sit in its receive for a minute
  io::WakeSource stop;
  net::FtpRelay relay(slow, stop.wake());
  relay.SetDefaults("127.0.0.1", "dock", "dock");
  relay.session().SetControlPort(stalling.port());
  std::atomic<bool> relay_done{false};
  std::string relay_reply;
  std::thread line([&] {
    net::FtpCommand(relay, 1, "5," + dir_.path() + "/got.bin,big.bin", &relay_reply);
    relay_done = true;
  });
  // The relay is in its transfer once the server has the RETR.
  ASSERT_TRUE(testing_support::Eventually(
      [&] {
        for (const std::string& c : stalling.Commands())
          if (c.rfind("RETR", 0) == 0) return true;
        return false;
      },
      std::chrono::seconds(20)));

  IpTestDialog d = Dialog(TestKind::kFtp, std::to_string(ftp.port()));
  const auto start = std::chrono::steady_clock::now();
  const shell::TestOutcome out = d.Test();
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(out.text, "Connect Successful");
  EXPECT_LT(took, std::chrono::seconds(10));
  EXPECT_FALSE(relay_done.load()) << "the relay's transfer was still running";
  stop.Fire();
  line.join();
  EXPECT_EQ(relay_reply, "FTP RECV FAILED:" + std::to_string(net::kFtpGetFailed));
}

TEST_F(IpTest, IpServer) {
  testing_support::IpServer ip;
  ::mkdir((ip.root() + "sub").c_str(), 0755);
  IpTestDialog d = Dialog(TestKind::kIpServer, std::to_string(ip.port()));
  // No user is asked for with this kind: the test runs, and this server refuses the log-in.
  d.user = "";
  EXPECT_EQ(d.Test().text, "Connect Failed\r\nrcode = 5");
  d.user = "dock";
  d.listing = true;
  d.cwd = "sub";
  EXPECT_EQ(d.Test().text, "Connect Successful");
  EXPECT_TRUE(Exists(dir_.path() + "/testdir"));
  d.cwd = "nowhere";
  EXPECT_EQ(d.Test().text, "Connect Successful\r\nCWD Failed");
  EXPECT_TRUE(ip.WaitForLog("client 3 127.0.0.1: closed")) << "each test closes its connection\n"
                                                          << ip.Log();
  d.port = "1";
  const shell::TestOutcome out = d.Test();
  EXPECT_EQ(out.text, "Connect Failed\r\nrcode = -1");
  EXPECT_EQ(out.caption, "IP SERVER");
}

// A line's relay in the middle of a download that the server holds up: an IP SERVER test runs
// on a session of its own and is answered at once, and the relay's transfer and connection go
// on untouched afterwards.
TEST_F(IpTest, IpServerTestDuringARelayTransfer) {
  testing_support::IpServer ip;
  std::atomic<bool> transferring{false}, tested{false};
  ip_test::ScriptedPeer peer([&](ip_test::ScriptedPeer& s) {
    const auto c = s.LoginAndPort();
    ip_test::Packet p;
    if (c.data < 0 || !s.Answer(c.data, "000V1") || !s.Answer(c.data, "0005")) return;
    if (!s.Read(c.command, &p) || !s.Read(c.data, &p)) return;  // the notice, then "521"
    transferring = true;
    (void)testing_support::Eventually([&] { return tested.load(); }, 20s);
    s.Send(c.data, "bytes");
    s.Close(c.data);
    s.Read(c.command, &p);  // the notice that the download ended
    s.Answer(c.command, "000");
  });
  ipserver::IpRelay relay(ipserver::IpTimings{}, io::Wake{});
  std::string text;
  ASSERT_EQ(ipserver::IpCommand(relay, "1,127.0.0.1," + peer.port() + ",dock", &text), 0) << text;
  int received = -1;
  std::thread line([&] {
    std::string reply;
    received = ipserver::IpCommand(relay, "5," + dir_.path() + "/got.dat,F", &reply);
  });
  ASSERT_TRUE(testing_support::Eventually([&] { return transferring.load(); }));

  IpTestDialog d = Dialog(TestKind::kIpServer, std::to_string(ip.port()));
  const auto start = std::chrono::steady_clock::now();
  const shell::TestOutcome out = d.Test();
  const auto took = std::chrono::steady_clock::now() - start;
  tested = true;
  line.join();
  EXPECT_EQ(out.text, "Connect Successful");
  EXPECT_LT(took, 5s) << "the test waited for the relay";
  EXPECT_EQ(received, 0);
  EXPECT_EQ(testing_support::ReadFile(dir_.path() + "/got.dat"), "bytes");
  EXPECT_TRUE(relay.open());
  EXPECT_EQ(ipserver::IpCommand(relay, "6,sub", &text), 0) << text;
}

TEST_F(IpTest, Http) {
  // Four digits, so that the five characters of the Port field leave room for a letter.
  const int short_port = testing_support::FreePortIn(2000, 8000);
  testing_support::WebServer web({"--port", std::to_string(short_port)});
  ASSERT_EQ(web.port(), short_port);
  // A port followed by letters counts as its number, for the connection too; so do blanks
  // before it.
  IpTestDialog d = Dialog(TestKind::kHttp, std::to_string(short_port) + "x");
  d.cwd = "orders";
  shell::TestOutcome out = d.Test();
  EXPECT_EQ(out.text, "Connect Successful");
  EXPECT_EQ(out.caption, "HTTP");
  ASSERT_FALSE(web.Requests().empty());
  EXPECT_EQ(web.Requests()[0].substr(0, web.Requests()[0].find("\r\n")),
            "GET /dir=orders\\dir&userid=dock HTTP/1.1");
  d.port = " " + std::to_string(short_port);
  EXPECT_EQ(d.Test().text, "Connect Successful");
  EXPECT_EQ(web.Requests().size(), 2u);
  d.port = "1";
  out = d.Test();
  EXPECT_EQ(out.text, "Connect Failed\r\nrcode = 99");
}

// The test checks a TLS server as the relay would, with the same settings: webtls and the
// site's CA file reach it, and without the CA the server's certificate is refused.
TEST_F(IpTest, HttpsWithTheRelaysSettings) {
  const testing_support::TlsCerts certs;
  testing_support::WebServer web(
      {"--tls-cert", certs.good().cert, "--tls-key", certs.good().key});
  struct Case {
    const char* name;
    std::string ca_file;
    const char* text;
  } cases[] = {
      {"the site's CA", certs.ca_file(), "Connect Successful"},
      {"the system store only", "", "Connect Failed\r\nrcode = 99"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    config::ChangeSettings([&](config::Settings& s) {
      s.webtls = 1;
      s.tlscafile = c.ca_file;
    });
    IpTestDialog d = Dialog(TestKind::kHttp, std::to_string(web.port()));
    EXPECT_EQ(d.Test().text, c.text);
  }
  config::ChangeSettings([](config::Settings& s) {
    s.webtls = 0;
    s.tlscafile.clear();
  });
  EXPECT_EQ(web.Requests().size(), 1u) << "the refused handshake sent no request";
}

// The line's WEB command and the dialog's test have clients of their own: a test started
// while the line's command waits for a server that never answers is answered at once, not
// after the command's 20 s receive.
TEST_F(IpTest, HttpDuringALinesWebCommand) {
  http_test::HttpPeer stalled([](http_test::HttpPeer& s) {
    const int conn = s.Accept();
    if (conn >= 0 && !s.ReadHead(conn).empty()) s.WaitForClose(conn, 30000);
  });
  http::HttpTimings slow;
  slow.receive_ms = 20000;
  io::WakeSource line_stop;
  http::HttpClient line_client(slow, line_stop.wake());
  int line_result = 0;
  std::thread line([&] {
    std::string remote = "f.dat", reply;
    line_result = http::HttpCommand(line_client, false, http::kFetch, "127.0.0.1",
                                    stalled.port(), "dock", dir_.path() + "/got.dat", &remote,
                                    &reply);
  });
  ASSERT_TRUE(stalled.WaitForHeads(1));

  testing_support::WebServer web;
  IpTestDialog d = Dialog(TestKind::kHttp, std::to_string(web.port()));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(d.Test().text, "Connect Successful");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));

  line_stop.Fire();
  line.join();
  EXPECT_EQ(line_result, http::kNoConnection);
}

}  // namespace
