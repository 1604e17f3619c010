// The resend queue with the real program: stream files that a server did not take are sent
// again while the line is quiet, against the project's test web and FTP servers on loopback.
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
#include "support/ftp_server.h"
#include "support/text_count.h"
#include "support/web_server.h"
#include "ui/memory_window.h"
#include "ui/requests.h"
#include "ui/window.h"

namespace testing_support {
namespace {

using namespace std::chrono_literals;

std::string Order(const WebServer& web, int n) {
  return ReadFile(web.root() + base::StrPrintf("orders/A%06d.DAT", n));
}

class BurstResend : public BurstTest {
 protected:
  // Destination 2 with resend on; httpretry keeps its default (on), so a question would be
  // asked without the queue. The waits after failures are shrunk.
  void StartResending(const std::string& burst_ini, const std::string& setup,
                      const std::string& timings = "") {
    timings_ = "http.step_pause=10,http.receive=20000,ftp.reply_byte=5000,ftp.data=5000,"
               "ftp.accept=5000,burst.resend_wait=300,burst.resend_wait_max=1200" + timings;
    Start("destination=2\r\nresend=yes\r\n" + burst_ini, "logfile=APPEND\r\n" + setup);
  }
  std::string WebSetup(int port) const {
    return "iphost=127.0.0.1\r\nipport=" + std::to_string(port) + "\r\nipuser=dock\r\n";
  }
  // Sends one framed stream and waits until it is stored; the next one is a stream of its own.
  void SendStream(const std::string& data, size_t nth) {
    line_.Write(kStx + data + kEtx);
    ASSERT_TRUE(SeeCount("RECEIVED ", nth)) << Output();
    std::this_thread::sleep_for(kBeyondTheGap);
  }
};

struct DownCase {
  const char* name;
  bool ftp;
};

void PrintTo(const DownCase& c, std::ostream* os) { *os << c.name; }

class BurstResendDown : public BurstResend, public ::testing::WithParamInterface<DownCase> {};

// Nothing listens while three streams come: no question, each file queued. Once the server
// is there, the three arrive in order, once each, and their files go.
TEST_P(BurstResendDown, ServerDownForThreeStreamsThenBack) {
  const bool ftp = GetParam().ftp;
  const int port = FreeTcpPort();
  StartResending(ftp ? "ftpport=" + std::to_string(port) + "\r\n" : "",
                 ftp ? "iphost=*127.0.0.1\r\niptank=TANK\r\nipuser=dock,dock,1\r\n"
                     : WebSetup(port));
  const std::string data[] = {Counted(700, 'a'), Counted(40, 'b'), Counted(3000, 'c')};
  for (size_t i = 0; i < 3; ++i) SendStream(data[i], i + 1);
  ASSERT_TRUE(SeeCount("QUEUED FOR RESEND: ", 3)) << Output();
  for (long n = 1; n <= 3; ++n) EXPECT_EQ(ReadFile(StreamFile(n)), data[n - 1]);
  EXPECT_EQ(Output().find("RETRY:"), std::string::npos) << Output();

  auto check_arrived = [&](const std::function<std::string(int)>& stored) {
    ASSERT_TRUE(SeeCount("RESENT: ", 3)) << Output();
    for (int n = 1; n <= 3; ++n) {
      EXPECT_EQ(stored(n), data[n - 1]) << n;
      EXPECT_NE(Output().find(base::StrPrintf("RESENT: %s (CALL %d)", StreamFile(n).c_str(), n)),
                std::string::npos)
          << Output();
      EXPECT_FALSE(Exists(StreamFile(n))) << n;
    }
    // In order: each resent line after the one before.
    EXPECT_LT(Output().find("RESENT: " + StreamFile(1)), Output().find("RESENT: " + StreamFile(2)));
    EXPECT_LT(Output().find("RESENT: " + StreamFile(2)), Output().find("RESENT: " + StreamFile(3)));
  };
  if (ftp) {
    FtpServer server({"--port", std::to_string(port)});
    check_arrived([&](int n) { return ReadFile(server.root() + base::StrPrintf("TANK.%05d", n)); });
    std::vector<std::string> stores;
    for (const std::string& c : server.Commands())
      if (c.rfind("STOR ", 0) == 0) stores.push_back(c);
    EXPECT_EQ(stores, (std::vector<std::string>{"STOR TANK.00001", "STOR TANK.00002",
                                                 "STOR TANK.00003"}));
  } else {
    WebServer server({"--port", std::to_string(port)});
    check_arrived([&](int n) { return Order(server, n); });
    EXPECT_FALSE(Exists(server.root() + "orders/A000004.DAT")) << "none twice";
    EXPECT_EQ(Count(server.Heads(), "POST /order="), 3u);
  }
  EXPECT_EQ(Output().find("RETRY:"), std::string::npos) << Output();
}

INSTANTIATE_TEST_SUITE_P(Servers, BurstResendDown,
                         ::testing::Values(DownCase{"Web", false}, DownCase{"Ftp", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The server stores the upload but the connection ends before its answer: the file stays and
// is sent again, and the log says that it was.
TEST_F(BurstResend, AStoredFileWhoseAnswerWasLostIsSentAgain) {
  WebServer web({"--drop-after-store", "1"});
  StartResending("", WebSetup(web.port()));
  const std::string data = Counted(900, 'd');
  line_.Write(kStx + data + kEtx);
  ASSERT_TRUE(SeeOutput("RESENT: " + StreamFile(1) + " (CALL 1)")) << Output();
  EXPECT_NE(Output().find("HTTP Send Failed RC:"), std::string::npos) << Output();
  EXPECT_NE(Output().find("QUEUED FOR RESEND: " + StreamFile(1)), std::string::npos) << Output();
  EXPECT_TRUE(web.WaitForEvent("response dropped")) << web.Events();
  EXPECT_EQ(Order(web, 1), data);
  EXPECT_EQ(Order(web, 2), data) << "at least once: the server has it twice";
  EXPECT_FALSE(Exists(StreamFile(1)));
}

// A stream that comes while older files wait goes behind them, though the server would take
// it now: the server gets the streams in the order they came.
TEST_F(BurstResend, ANewStreamWaitsBehindTheQueue) {
  const int port = FreeTcpPort();
  StartResending("", WebSetup(port), ",burst.resend_wait=4000");
  SendStream("older", 1);
  ASSERT_TRUE(SeeCount("QUEUED FOR RESEND: ", 1)) << Output();
  WebServer web({"--port", std::to_string(port)});
  SendStream("newer", 2);  // well within the wait after the failure
  ASSERT_TRUE(SeeCount("RESENT: ", 2)) << Output();
  EXPECT_NE(Output().find("QUEUED FOR RESEND: " + StreamFile(2)), std::string::npos) << Output();
  EXPECT_EQ(Order(web, 1), "older");
  EXPECT_EQ(Order(web, 2), "newer");
}

struct EndCase {
  const char* name;
  int sig;
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class BurstResendEnded : public BurstResend, public ::testing::WithParamInterface<EndCase> {};

// The program ends while a queued file is being sent (the server holds its answer): a stop
// ends it at once, a kill at any moment; either way both files stay, and the next start
// sends them, oldest first.
TEST_P(BurstResendEnded, TheNextStartSendsWhatIsLeft) {
  const EndCase& c = GetParam();
  const int port = FreeTcpPort();
  StartResending("", WebSetup(port));
  const std::string first = Counted(600, 'e'), second = Counted(800, 'f');
  SendStream(first, 1);
  SendStream(second, 2);
  ASSERT_TRUE(SeeCount("QUEUED FOR RESEND: ", 2)) << Output();
  {
    WebServer slow({"--port", std::to_string(port), "--stall-order", "60000"});
    ASSERT_TRUE(slow.WaitForEvent("A000001.DAT stored", 30s)) << slow.Events() << Output();
    const auto signalled = std::chrono::steady_clock::now();
    child_->Signal(c.sig);
    const int status = child_->Wait(15s);
    if (c.sig == SIGTERM) {
      EXPECT_EQ(status, 0) << Output();
      EXPECT_LT(std::chrono::steady_clock::now() - signalled, 4s) << "a stop ends the resend";
    } else {
      EXPECT_EQ(status, -SIGKILL);
    }
  }
  EXPECT_EQ(ReadFile(StreamFile(1)), first);
  EXPECT_EQ(ReadFile(StreamFile(2)), second);

  WebServer web;
  StartResending("", WebSetup(web.port()));
  ASSERT_TRUE(SeeCount("RESENT: ", 2)) << Output();
  EXPECT_NE(Output().find("RESEND QUEUE: 2 FILES OF EARLIER RUNS"), std::string::npos)
      << Output();
  EXPECT_EQ(Order(web, 1), first);
  EXPECT_EQ(Order(web, 2), second);
  EXPECT_FALSE(Exists(StreamFile(1)));
  EXPECT_FALSE(Exists(StreamFile(2)));
}

INSTANTIATE_TEST_SUITE_P(Ends, BurstResendEnded,
                         ::testing::Values(EndCase{"Stop", SIGTERM}, EndCase{"Kill", SIGKILL}),
                         [](const auto& info) { return std::string(info.param.name); });

// Bursts that come while a queued file waits for a slow server are read as they come (the
// device never waits) and stored whole, each a stream of its own, after the one before.
TEST_F(BurstResend, BurstsDuringALongResendAreStoredWhole) {
  const int port = FreeTcpPort();
  StartResending("", WebSetup(port));
  const std::string first = Counted(500, 'g');
  SendStream(first, 1);
  ASSERT_TRUE(SeeCount("QUEUED FOR RESEND: ", 1)) << Output();
  WebServer slow({"--port", std::to_string(port), "--stall-order", "4000"});
  ASSERT_TRUE(slow.WaitForEvent("A000001.DAT stored", 30s)) << slow.Events() << Output();
  const std::string second = Counted(5000, 'h');
  // Far more than a pseudo-terminal holds unread: a write of it stalls until it is read.
  const std::string third = Counted(300000, 'i');
  auto timed_write = [&](const std::string& bytes) {
    const auto start = std::chrono::steady_clock::now();
    line_.Write(bytes);
    return std::chrono::steady_clock::now() - start;
  };
  EXPECT_LT(timed_write(kStx + second + kEtx), 1500ms);
  std::this_thread::sleep_for(kBeyondTheGap);
  EXPECT_LT(timed_write(kStx + third + kEtx), 1500ms) << "the device waited for the server";
  ASSERT_TRUE(slow.WaitForEvent("A000003.DAT stored", 60s)) << slow.Events() << Output();
  ASSERT_TRUE(SeeOutput("CONF# 3")) << Output();
  EXPECT_EQ(Order(slow, 1), first);
  EXPECT_EQ(Order(slow, 2), second);
  EXPECT_TRUE(Order(slow, 3) == third) << "the third stream differs";
  EXPECT_EQ(Count(Output(), "RECEIVED "), 3u) << Output();
}

// The message line counts the queued files while there are any. In process, since the
// headless console prints no control texts.
TEST(BurstResendInProcess, TheMessageLineShowsTheQueue) {
  TempDir home;
  PtyPair line;
  const int port = FreeTcpPort();
  WriteFile(home / "burst.ini", "[setup]\r\ndestination=2\r\nresend=yes\r\n");
  WriteFile(home / "dockrun.ini", "[setup]\r\ncommdevice=" + line.slave_path() +
                                      "\r\niphost=127.0.0.1\r\nipport=" + std::to_string(port) +
                                      "\r\nipuser=dock\r\n");
  const std::string old_home = config::Startup().home;
  config::Startup().home = home.path();
  ui::MemoryWindow window;
  ui::SetMainWindow(&window);
  config::Settings s;
  s.workdir = home.path();
  s.inipath = home / "dockrun.ini";
  s.interchardelay = 30;
  burst::BurstTimings timings;
  timings.idle_read_ms = 300;
  timings.stream_gap_ms = 500;
  timings.http.step_pause_ms = 10;
  timings.resend = {200, 400};
  int result = -2;
  std::thread worker([&] { result = burst::BurstReceive(s, timings); });

  EXPECT_TRUE(Eventually([&] { return window.Text(ui::kStatusBox) == "READY     "; }));
  std::this_thread::sleep_for(100ms);  // the line settings follow the open
  for (int n = 1; n <= 3; ++n) {
    line.Write(kStx + "stream " + std::to_string(n) + kEtx);
    EXPECT_TRUE(Eventually(
        [&] { return window.Text(ui::kMessageLine) == "RESEND QUEUE: " + std::to_string(n); },
        15s))
        << window.Text(ui::kMessageLine);
    std::this_thread::sleep_for(1s);  // beyond the stream gap
  }
  {
    WebServer web({"--port", std::to_string(port)});
    // The last file's own confirmation replaces the count.
    EXPECT_TRUE(Eventually(
        [&] { return window.Text(ui::kMessageLine) == "SERVER CONFIRMATION#: 3"; }, 20s))
        << window.Text(ui::kMessageLine);
    EXPECT_EQ(Order(web, 3), "stream 3");
  }
  ui::RequestStop();
  worker.join();
  EXPECT_EQ(result, 0);
  ui::SetMainWindow(nullptr);
  ui::ProcessRequests().stop = 0;
  config::Startup().home = old_home;
}

}  // namespace
}  // namespace testing_support
