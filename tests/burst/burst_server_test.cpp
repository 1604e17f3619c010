// Burst receive with the server destination: the real program hands each stream to the
// project's test FTP server or to a scripted web server on loopback, while the test sends
// on the pseudo-terminal as the device.
#include <signal.h>

#include <chrono>
#include <ostream>
#include <string>
#include <thread>

#include "base/strprintf.h"
#include "burst/burst.h"
#include "burst_fixture.h"
#include "config/settings.h"
#include "config/startup.h"
#include "http/client.h"
#include "http_peer.h"
#include "support/ftp_server.h"
#include "support/text_count.h"
#include "support/tls_certs.h"
#include "support/vsftpd_server.h"
#include "support/web_server.h"
#include "ui/memory_window.h"
#include "ui/requests.h"
#include "ui/window.h"

namespace testing_support {
namespace {

using namespace std::chrono_literals;

const std::string kPassword = "Pw-7f3Kq9";

std::string RetryQuestion(int rc) {
  return base::StrPrintf(
      "RETRY: Error Sending File To Remote Server.  rc = %d  Retry Sending file? No", rc);
}

class BurstForward : public BurstTest {
 protected:
  // Destination 2 with a log file and the verbose level, so that every line the program can
  // write about a transfer is written.
  void StartForwarding(const std::string& burst_ini, const std::string& setup,
                       int stream_gap_ms = static_cast<int>(kStreamGap.count())) {
    timings_ = "burst.stream_gap=" + std::to_string(stream_gap_ms) +
               ",http.step_pause=10,http.receive=20000,"
               "ftp.reply_byte=5000,ftp.data=5000,ftp.accept=5000";
    switches_ = {"-V"};
    Start("destination=2\r\n" + burst_ini, "logfile=APPEND\r\n" + setup);
  }

  // The secret is in neither the activity list (standard output) nor the log file.
  void ExpectKeptSecret(const std::string& secret) {
    const std::string log = ReadFile(home_ / "dockrun.log");
    ASSERT_NE(log.find("DESTINATION:"), std::string::npos) << "the log file is written";
    EXPECT_EQ(Output().find(secret), std::string::npos) << Output();
    EXPECT_EQ(log.find(secret), std::string::npos) << log;
  }

  std::string FtpSetup() const {
    return "iphost=*127.0.0.1\r\niptank=TANK\r\nipuser=dock," + kPassword + ",1\r\n";
  }
};

// The stream goes to the FTP server as TANK.<call number>, in passive mode; its file goes.
TEST_F(BurstForward, FtpStoresTheStreamUnderTheTankName) {
  FtpServer ftp({"--password", kPassword});
  WriteFile(home_ / "DRCALLNO.DAT", "42");
  StartForwarding("ftpport=" + std::to_string(ftp.port()) + "\r\n", FtpSetup());
  EXPECT_TRUE(SeeOutput("DESTINATION: FTP Server 127.0.0.1")) << Output();
  const std::string data = Counted(3000, 'f');
  line_.Write(kStx + data + kEtx);
  ASSERT_TRUE(SeeOutput("FTP Send Successful: TANK.00042")) << Output();
  EXPECT_EQ(ReadFile(ftp.root() + "TANK.00042"), data);
  EXPECT_TRUE(Eventually([&] { return !Exists(StreamFile(42)); }));
  bool passive = false;
  for (const std::string& line : ftp.Commands()) passive = passive || line == "PASV";
  EXPECT_TRUE(passive) << "the third field of ipuser asks for passive mode";
  EXPECT_EQ(Output().find("RETRY:"), std::string::npos) << Output();
  ExpectKeptSecret(kPassword);
}

// With ftptls=yes in burst.ini the stream goes over FTP with TLS (vsftpd with TLS forced and
// session reuse required), checked against the main INI file's tlscafile.
TEST_F(BurstForward, FtpOverTlsStoresTheStream) {
  const TlsCerts certs;
  VsftpdServer ftp(certs.good().cert, certs.good().key);
  WriteFile(home_ / "DRCALLNO.DAT", "43");
  StartForwarding("ftpport=" + std::to_string(ftp.port()) + "\r\nftptls=yes\r\n",
                  "iphost=*127.0.0.1\r\niptank=pub/TANK\r\nipuser=anonymous,guest,1\r\n"
                  "tlscafile=" + certs.ca_file() + "\r\n");
  const std::string data = Counted(300000, 't');
  line_.Write(kStx + data + kEtx);
  ASSERT_TRUE(SeeOutput("FTP Send Successful: pub/TANK.00043")) << Output();
  EXPECT_TRUE(ReadFile(ftp.pub() + "TANK.00043") == data);
  const std::vector<std::string> sent = ftp.Commands();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.front(), "AUTH TLS");
}

// A server that refuses the log-in: each stream file stays; with httpretry the operator is
// asked once per stream, and the headless answer No ends the attempt.
class BurstFtpRefused : public BurstForward, public ::testing::WithParamInterface<bool> {};

TEST_P(BurstFtpRefused, KeepsEachStreamFile) {
  const bool retry = GetParam();
  FtpServer ftp({"--password", "another-one"});
  StartForwarding(std::string("httpretry=") + (retry ? "1" : "0") + "\r\nftpport=" +
                      std::to_string(ftp.port()) + "\r\n",
                  FtpSetup());
  line_.Write(kStx + "first" + kEtx);
  ASSERT_TRUE(SeeOutput("FTP Open Failed RC: -6")) << Output();
  std::this_thread::sleep_for(kBeyondTheGap);
  line_.Write(kStx + "second!" + kEtx);
  ASSERT_TRUE(SeeCount("FTP Open Failed RC: -6", 2)) << Output();
  // A third stream marks the point by which any question about the second one was asked.
  std::this_thread::sleep_for(kBeyondTheGap);
  line_.Write(kStx + "3" + kEtx);
  ASSERT_TRUE(SeeOutput("RECEIVED 1 Bytes")) << Output();
  const std::string before = Output().substr(0, Output().find("RECEIVED 1 Bytes"));
  EXPECT_EQ(Count(before, RetryQuestion(-6)), retry ? 2u : 0u) << Output();
  EXPECT_EQ(Count(before, "RETRY:"), retry ? 2u : 0u) << Output();
  EXPECT_EQ(ReadFile(StreamFile(1)), "first");
  EXPECT_EQ(ReadFile(StreamFile(2)), "second!");
  EXPECT_EQ(Output().find("FTP Send"), std::string::npos) << Output();
  ExpectKeptSecret(kPassword);
}

INSTANTIATE_TEST_SUITE_P(HttpRetry, BurstFtpRefused, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Asked" : "NotAsked"; });

struct HttpCase {
  const char* name;
  HttpPeer::Verdict verdict;
  const char* iphost;  // "*" with an empty iptank still means HTTP
  const char* log_line;
  bool sent;
};

void PrintTo(const HttpCase& c, std::ostream* os) { *os << c.name; }

class BurstHttpForward : public BurstForward, public ::testing::WithParamInterface<HttpCase> {};

TEST_P(BurstHttpForward, UploadsTheStream) {
  const HttpCase& c = GetParam();
  HttpPeer peer({c.verdict});
  StartForwarding("httpretry=0\r\n", std::string("iphost=") + c.iphost + "\r\nipport=" +
                                         std::to_string(peer.port()) + "\r\nipuser=dock\r\n");
  EXPECT_TRUE(SeeOutput("DESTINATION: HTTP Server 127.0.0.1")) << Output();
  const std::string data = Counted(2500, 'h');
  line_.Write(kStx + data + kEtx);
  ASSERT_TRUE(SeeOutput(c.log_line)) << Output();
  ASSERT_TRUE(peer.WaitForBodies(1, 5s));
  const HttpPeer::Upload upload = peer.Uploads()[0];
  EXPECT_EQ(upload.body, data);
  EXPECT_EQ(upload.second_head.rfind("POST /order=A000001.DAT&userid=dock HTTP/1.1\r\n", 0), 0u)
      << upload.second_head;
  if (c.sent) {
    EXPECT_TRUE(Eventually([&] { return !Exists(StreamFile(1)); })) << Output();
  } else {
    EXPECT_NE(Output().find("WEB RETURN: 5"), std::string::npos) << Output();
    EXPECT_EQ(ReadFile(StreamFile(1)), data);
  }
  if (c.verdict.call_no == 0) {
    EXPECT_EQ(Output().find("CONF#"), std::string::npos) << Output();
  }
  EXPECT_EQ(Output().find("RETRY:"), std::string::npos) << Output();
}

// The server's host belongs in the main INI file; a site that left it out (or put it in
// burst.ini) is told so at the start, and each stream is still kept.
TEST_F(BurstForward, AServerDestinationWithoutAHostIsNamedAtTheStart) {
  StartForwarding("httpretry=0\r\niphost=127.0.0.1\r\n", "ipuser=dock\r\n");
  ASSERT_TRUE(SeeOutput("NO SERVER FOR BURST DATA: iphost is empty in [setup] of ")) << Output();
  const std::string data = Counted(300, 'n');
  line_.Write(kStx + data + kEtx);
  ASSERT_TRUE(SeeOutput("HTTP Send Failed RC:")) << Output();
  EXPECT_EQ(ReadFile(StreamFile(1)), data);
}

INSTANTIATE_TEST_SUITE_P(
    Verdicts, BurstHttpForward,
    ::testing::Values(
        HttpCase{"Confirmed", {0, 777}, "127.0.0.1", "DATA SENT TO HTTP SERVER : CONF# 777",
                 true},
        HttpCase{"Unconfirmed", {0, 0}, "*127.0.0.1", "DATA SENT TO HTTP SERVER", true},
        HttpCase{"Refused", {5, 0}, "127.0.0.1", "HTTP Send Failed RC: 5", false}),
    [](const auto& info) { return std::string(info.param.name); });

// Against the project's test web server: each stream becomes an order that the server names,
// and its confirmation number reaches the log.
TEST_F(BurstForward, TestWebServerStoresEachStreamAsAnOrder) {
  WebServer web;
  StartForwarding("httpretry=0\r\n", "iphost=127.0.0.1\r\nipport=" + std::to_string(web.port()) +
                                         "\r\nipuser=scanner7\r\n");
  const std::string first = Counted(700, 'a'), second = Counted(300, 'b');
  line_.Write(kStx + first + kEtx);
  ASSERT_TRUE(SeeOutput("DATA SENT TO HTTP SERVER : CONF# 1")) << Output();
  line_.Write(kStx + second + kEtx);
  ASSERT_TRUE(SeeOutput("DATA SENT TO HTTP SERVER : CONF# 2")) << Output();
  EXPECT_EQ(ReadFile(web.root() + "orders/A000001.DAT"), first);
  EXPECT_EQ(ReadFile(web.root() + "orders/A000002.DAT"), second);
  const std::vector<std::string> requests = web.Requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0], "POST /openy=&userid=scanner7 HTTP/1.1\r\nHost: 127.0.0.1 \r\n"
                         "User-Agent: vrq 1.00 \r\nKRV-CMD: 3 \r\nConnection: multi\r\n\r\n");
  EXPECT_EQ(requests[1], "POST /order=A000001.DAT&userid=scanner7 HTTP/1.1\r\nHost: 127.0.0.1 \r\n"
                         "User-Agent: vrq 1.00 \r\nKRV-CMD: 3 \r\nContent-Length: 700 \r\n\r\n");
  EXPECT_TRUE(Eventually([&] { return !Exists(StreamFile(1)) && !Exists(StreamFile(2)); }));
}

// The device goes on sending while the server is slow to answer: the second and third
// bursts (a pause longer than the stream gap between them) arrive as two streams of their
// own, whole and in order, and the device's writes never wait for the server. Stream 2 gets
// call number 2: the ring mark before it took none.
TEST_F(BurstForward, BytesThatComeDuringAForwardAreKept) {
  HttpPeer peer({{0, 1, true}, {0, 2}, {0, 3}});
  StartForwarding("httpretry=0\r\n",
                  "iphost=127.0.0.1\r\nipport=" + std::to_string(peer.port()) + "\r\n");
  const std::string first = Counted(2000, 'a');
  const std::string second = Counted(5000, 'b');
  // Far more than a pseudo-terminal holds unread: a write of it would stall until read.
  const std::string third = Counted(300000, 'c');
  line_.Write(kStx + first + kEtx);
  ASSERT_TRUE(peer.WaitForBodies(1, 15s)) << Output();  // the server now holds its answer
  // A ring mark read meanwhile still starts no stream.
  line_.Write(std::string(1, '\0'));
  std::this_thread::sleep_for(kBeyondTheGap);
  line_.Write(kStx + second + kEtx);
  std::this_thread::sleep_for(kBeyondTheGap);
  line_.Write(kStx + third + kEtx);
  std::this_thread::sleep_for(500ms);
  peer.Release();
  ASSERT_TRUE(peer.WaitForBodies(3, 30s)) << Output();
  EXPECT_FALSE(peer.held_too_long()) << "the device's writes waited for the server";
  const auto uploads = peer.Uploads();
  EXPECT_EQ(uploads[0].body, first);
  EXPECT_EQ(uploads[1].body, second);
  EXPECT_EQ(uploads[2].body.size(), third.size());
  EXPECT_TRUE(uploads[2].body == third) << "the third stream differs in content";
  ASSERT_TRUE(SeeOutput("DATA SENT TO HTTP SERVER : CONF# 3")) << Output();
  EXPECT_EQ(Count(Output(), "RECEIVED "), 3u) << Output();
  EXPECT_NE(Output().find("RECV FILE: " + StreamFile(2)), std::string::npos) << Output();
  EXPECT_FALSE(Exists(StreamFile(4)));
  child_->Signal(SIGTERM);
  EXPECT_EQ(child_->Wait(15s), 0) << Output();
}

// The device begins a stream during a forward and sends more after it. The silence counts
// from the last byte, whether the forward was still running or not: within the stream gap
// the two parts are one stream (and an ETX that ended the first part was data after all),
// beyond it two. The stream gap is longer here, for wide margins on both sides.
struct AcrossCase {
  const char* name;
  int release_after_ms;  // from the first part to the server's answer
  int second_at_ms;      // from the first part to the second, sent once the forward is over
  bool one_stream;
};

void PrintTo(const AcrossCase& c, std::ostream* os) { *os << c.name; }

class BurstAcrossAForward : public BurstForward,
                            public ::testing::WithParamInterface<AcrossCase> {};

TEST_P(BurstAcrossAForward, SilenceCountsFromTheLastByte) {
  const AcrossCase& c = GetParam();
  HttpPeer peer({{0, 1, true}, {0, 2}, {0, 3}});
  StartForwarding("httpretry=0\r\n",
                  "iphost=127.0.0.1\r\nipport=" + std::to_string(peer.port()) + "\r\n", 1000);
  line_.Write(kStx + "first" + kEtx);
  ASSERT_TRUE(peer.WaitForBodies(1, 15s)) << Output();
  line_.Write(kStx + "begun while held" + kEtx);
  const auto sent = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(c.release_after_ms));
  peer.Release();
  ASSERT_TRUE(SeeOutput("CONF# 1")) << Output();
  std::this_thread::sleep_for(200ms);  // the reader of the forward has stopped
  std::this_thread::sleep_until(sent + std::chrono::milliseconds(c.second_at_ms));
  line_.Write("ended after" + kEtx);
  ASSERT_TRUE(peer.WaitForBodies(c.one_stream ? 2 : 3, 15s)) << Output();
  const auto uploads = peer.Uploads();
  if (c.one_stream) {
    EXPECT_EQ(uploads[1].body, "begun while held" + kEtx + "ended after");
  } else {
    EXPECT_EQ(uploads[1].body, "begun while held");
    EXPECT_EQ(uploads[2].body, "ended after");
  }
  EXPECT_TRUE(SeeOutput(c.one_stream ? "CONF# 2" : "CONF# 3")) << Output();
  EXPECT_EQ(Count(Output(), "RECEIVED "), c.one_stream ? 2u : 3u) << Output();
}

INSTANTIATE_TEST_SUITE_P(
    Parts, BurstAcrossAForward,
    ::testing::Values(AcrossCase{"WithinTheGap", 100, 450, true},
                      AcrossCase{"BeyondTheGap", 700, 1600, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A stop request during a forward still ends the run once the forward is over; what the
// device sent meanwhile is reported, not stored.
TEST_F(BurstForward, StopDuringAForwardEndsTheRun) {
  HttpPeer peer({{0, 0, true}});
  StartForwarding("httpretry=0\r\n",
                  "iphost=127.0.0.1\r\nipport=" + std::to_string(peer.port()) + "\r\n");
  line_.Write(kStx + "first" + kEtx);
  ASSERT_TRUE(peer.WaitForBodies(1, 15s)) << Output();
  line_.Write(kStx + "during" + kEtx);
  std::this_thread::sleep_for(500ms);
  child_->Signal(SIGTERM);
  std::this_thread::sleep_for(300ms);
  peer.Release();
  EXPECT_EQ(child_->Wait(15s), 0) << Output();
  EXPECT_NE(Output().find("STOPPED: 8 BYTES NOT STORED"), std::string::npos) << Output();
  EXPECT_FALSE(Exists(StreamFile(2)));
  EXPECT_EQ(Count(Output(), "RECEIVED "), 1u) << Output();
}

// A stop request while the server holds its verdict ends the forward at once, not after the
// receive time (20 s here): the program ends within a few seconds and the stream that was not
// sent stays.
TEST_F(BurstForward, StopEndsAForwardThatWaitsForTheServer) {
  HttpPeer peer({{0, 0, true}});
  StartForwarding("httpretry=0\r\n",
                  "iphost=127.0.0.1\r\nipport=" + std::to_string(peer.port()) + "\r\n");
  line_.Write(kStx + "first" + kEtx);
  ASSERT_TRUE(peer.WaitForBodies(1, 15s)) << Output();
  const auto start = std::chrono::steady_clock::now();
  child_->Signal(SIGTERM);
  EXPECT_EQ(child_->Wait(10s), 0) << Output();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_NE(Output().find("HTTP Send Failed RC: 101"), std::string::npos) << Output();
  EXPECT_EQ(ReadFile(StreamFile(1)), "first");
  peer.Release();
}

// The confirmation number reaches the message line. In process, since the headless console
// prints no control texts.
TEST(BurstInProcess, ConfirmationNumberReachesTheMessageLine) {
  TempDir home;
  PtyPair line;
  HttpPeer peer({{0, 777}});
  WriteFile(home / "burst.ini", "[setup]\r\ndestination=2\r\nhttpretry=0\r\n");
  WriteFile(home / "dockrun.ini", "[setup]\r\ncommdevice=" + line.slave_path() +
                                      "\r\niphost=127.0.0.1\r\nipport=" +
                                      std::to_string(peer.port()) + "\r\nipuser=dock\r\n");
  const std::string old_home = config::Startup().home;
  config::Startup().home = home.path();
  ui::MemoryWindow window;
  ui::SetMainWindow(&window);
  config::Settings s;
  s.workdir = home.path();
  s.inipath = home / "dockrun.ini";
  s.interchardelay = 30;
  int result = -2;
  burst::BurstTimings timings;
  timings.idle_read_ms = 300;
  timings.stream_gap_ms = 500;
  timings.http.step_pause_ms = 10;
  std::thread worker([&] { result = burst::BurstReceive(s, timings); });

  EXPECT_TRUE(Eventually([&] { return window.Text(ui::kStatusBox) == "READY     "; }));
  std::this_thread::sleep_for(100ms);  // the line settings follow the open
  line.Write(kStx + "payload" + kEtx);
  EXPECT_TRUE(Eventually(
      [&] { return window.Text(ui::kMessageLine) == "SERVER CONFIRMATION#: 777"; }, 15s));
  ui::RequestStop();
  worker.join();
  EXPECT_EQ(result, 0);
  bool logged = false;
  for (const std::string& l : window.ListLines())
    logged = logged || l.find("DATA SENT TO HTTP SERVER : CONF# 777") != std::string::npos;
  EXPECT_TRUE(logged);
  ASSERT_TRUE(peer.WaitForBodies(1, 1s));
  EXPECT_EQ(peer.Uploads()[0].body, "payload");
  ui::SetMainWindow(nullptr);
  ui::ProcessRequests().stop = 0;
  config::Startup().home = old_home;
}

}  // namespace
}  // namespace testing_support
