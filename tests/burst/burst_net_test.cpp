// Burst mode on a network cradle: ser2net serves the sending device's line with RFC 2217, and
// the program's framing reaches the device server's port.
#include <signal.h>
#include <termios.h>

#include <ostream>

#include "burst_fixture.h"
#include "support/ser2net_server.h"
#include "support/text_count.h"

using namespace std::chrono_literals;
using namespace testing_support;

namespace {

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

// One form of the device, the ser2net accepter that serves it, and how the device's port
// looks once a connection has come: ser2net opens the port for a connection at its own
// 115200 8N1, and over RFC 2217 the program's burst framing then replaces that.
struct Form {
  const char* scheme;
  const char* accepter;
  speed_t speed;
  tcflag_t flags;  // c_cflag bits that must be set (a pseudo-terminal keeps these two)
};

void PrintTo(const Form& form, std::ostream* os) { *os << form.scheme; }

class BurstNetCradle : public BurstTest, public ::testing::WithParamInterface<Form> {
 protected:
  static constexpr const char* kBurstIni = "parity=1\r\nstopbits=2\r\n";

  void SetUp() override {
    if (!Ser2netInstalled()) GTEST_SKIP() << "ser2net is not installed";
    server_ = std::make_unique<Ser2netServer>(line_.slave_path(), GetParam().accepter);
    device_ = std::string(GetParam().scheme) + "://127.0.0.1:" + std::to_string(server_->port());
    // The wait between connects is shrunk as the terminal lines' is.
    timings_ = "line.usb_probe=200";
    Forget();
  }
  // Gives the port a speed and framing that neither ser2net nor the program uses, so that
  // Connected sees the next connection and not the last one.
  void Forget() {
    termios t;
    ASSERT_EQ(::tcgetattr(line_.master(), &t), 0);
    ::cfsetspeed(&t, B9600);
    t.c_cflag &= ~(CSTOPB | PARODD);
    ASSERT_EQ(::tcsetattr(line_.master(), TCSANOW, &t), 0);
  }
  // True once a connection has brought the port to what the form gives it.
  bool Connected() {
    return Eventually(
        [this] {
          termios now;
          return ::tcgetattr(line_.master(), &now) == 0 && ::cfgetospeed(&now) == GetParam().speed &&
                 (now.c_cflag & GetParam().flags) == GetParam().flags;
        },
        20s);
  }
  // Waits until text appears in the output after offset from.
  bool SeeAfter(size_t from, const std::string& text, std::chrono::milliseconds timeout = 15s) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (Output().find(text, from) == std::string::npos) {
      if (std::chrono::steady_clock::now() > until) return false;
      child_->ReadMore(200ms);
    }
    return true;
  }

  std::unique_ptr<Ser2netServer> server_;
};

// The device server goes away twice, restarted while the line is idle and killed in the
// middle of a stream: each loss is logged once, the wait too however many connects it
// refuses, the stream cut short is stored as far as it came, and the streams before and
// after arrive as numbered files.
TEST_P(BurstNetCradle, StreamsGoOnAcrossAServerRestart) {
  Start(kBurstIni);
  ASSERT_TRUE(Connected()) << Output();
  const struct {
    const char* what;
    int signal;
    bool idle;           // the stream has ended before the server goes
    std::string sent;    // what the device sends before the server goes
    std::string stored;  // what its stream file then holds
  } losses[] = {
      {"restarted while idle", SIGTERM, true, kStx + "before the restart" + kEtx, "before the restart"},
      {"killed within a stream", SIGKILL, false, kStx + "cut short", "cut short"},
  };
  long call = 0;
  for (const auto& loss : losses) {
    SCOPED_TRACE(loss.what);
    ++call;
    const size_t from = Output().size();
    line_.Write(loss.sent);
    // The server goes once the stream's bytes have been stored: after its end, or while its
    // end has not come yet.
    ASSERT_TRUE(Eventually([&] { return ReadFile(StreamFile(call)) == loss.stored; }))
        << Output();
    const std::string received = "RECEIVED " + std::to_string(loss.stored.size()) + " Bytes";
    if (loss.idle) {
      ASSERT_TRUE(SeeAfter(from, received)) << Output();
    }
    server_->Stop(loss.signal);
    ASSERT_TRUE(SeeAfter(from, received)) << Output();
    ASSERT_TRUE(SeeAfter(from, "COMM PORT LOST")) << Output();
    ASSERT_TRUE(SeeAfter(from, "Waiting For Network Cradle " + device_)) << Output();
    ASSERT_TRUE(SeeAfter(from, "Comm Connect Error: 111")) << Output();
    // Several connects are refused meanwhile (one every 200 ms).
    const size_t seen = Output().size();
    while (Output().size() == seen && child_->ReadMore(1500ms)) {
    }
    Forget();
    server_->Start();
    ASSERT_TRUE(Connected()) << Output();
    const std::string since = Output().substr(from);
    for (const char* once : {"COMM PORT LOST", "Waiting For Network Cradle", "Comm Connect Error"})
      EXPECT_EQ(Count(since, once), 1u) << once << "\n" << since;
  }
  line_.Write(kStx + "after the restarts" + kEtx);
  ASSERT_TRUE(Eventually([&] { return ReadFile(StreamFile(call + 1)) == "after the restarts"; }))
      << Output();
  for (long n = 1; n <= call; ++n)
    EXPECT_EQ(ReadFile(StreamFile(n)), losses[n - 1].stored) << n;
  EXPECT_EQ(Output().find("COMM OPEN FAILED"), std::string::npos) << Output();
}

// SIGTERM while the line waits for its device server ends the program within 2 s, whether
// the server went away during the run or was not there when it started.
TEST_P(BurstNetCradle, SigtermDuringTheWaitEndsTheProgram) {
  for (const bool down_at_start : {false, true}) {
    SCOPED_TRACE(down_at_start ? "down at the start" : "lost during the run");
    if (down_at_start) {
      if (server_->running()) server_->Stop(SIGTERM);
      Start(kBurstIni);
    } else {
      if (!server_->running()) server_->Start();
      Start(kBurstIni);
      ASSERT_TRUE(Connected()) << Output();
      server_->Stop(SIGTERM);
    }
    ASSERT_TRUE(SeeOutput("Waiting For Network Cradle " + device_)) << Output();
    const auto t0 = std::chrono::steady_clock::now();
    child_->Signal(SIGTERM);
    EXPECT_NE(child_->Wait(10s), -1) << Output();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s) << Output();
  }
}

INSTANTIATE_TEST_SUITE_P(Forms, BurstNetCradle,
                         ::testing::Values(Form{"tcp", "tcp", B115200, 0},
                                           Form{"rfc2217", "telnet(rfc2217)", B57600,
                                                CSTOPB | PARODD}),
                         [](const ::testing::TestParamInfo<Form>& info) {
                           return std::string(info.param.scheme);
                         });

}  // namespace
