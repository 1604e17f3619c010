// The modem operations in-process against the simulated modem on a pseudo-terminal pair:
// the exact commands the modem receives, the results, and the trace lines.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "hayes_modem.h"
#include "serial/comm.h"
#include "serial/modem.h"
#include "serial_test_support.h"
#include "ui/requests.h"

using namespace std::chrono_literals;
using serial_test::Clock;
using serial_test::ElapsedMs;
using testing_support::HayesModem;
using testing_support::PtyPair;

namespace {

using Commands = std::vector<std::string>;

class Modem : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::ProcessRequests().stop = 0;
    serial::LineOptions options = serial_test::PtyOptions(pty_, 30);
    options.modemline = true;
    port_ = serial::comm_open(1, 9600, serial::kKindDirect, options);
    ASSERT_TRUE(port_);
  }
  void TearDown() override { ui::ProcessRequests().stop = 0; }

  // Counts the call-number hooks that modem_wait_call runs.
  serial::CallNumbering Numbering() {
    return {[this] { ++cleared_; }, [this] { ++taken_; }};
  }

  serial_test::LogCapture log_;
  PtyPair pty_;
  serial::CommHandle port_;
  std::atomic<int> cleared_{0};
  std::atomic<int> taken_{0};
};

struct InitCase {
  const char* name;
  HayesModem::Options modem;
  std::string init1, init2, init3;
  int result;
  Commands commands;  // as the modem received them, carriage returns taken off
  std::string traced_reply;
};

void PrintTo(const InitCase& c, std::ostream* os) { *os << c.name; }

HayesModem::Options Quiet() {
  HayesModem::Options o;
  o.echo = false;
  return o;
}
// The settle time of the init cases, shrunk from the modem's second.
constexpr int kInitSettleMs = 200;

HayesModem::Options Echoing() {
  HayesModem::Options o;
  // The result comes well after the first read, so that the echo arrives on its own.
  o.result_delay = std::chrono::milliseconds(kInitSettleMs + 800);
  return o;
}
HayesModem::Options Numeric() {
  HayesModem::Options o = Quiet();
  o.verbose = false;
  return o;
}
HayesModem::Options Refusing(const char* command) {
  HayesModem::Options o = Quiet();
  o.error_command = command;
  return o;
}

class ModemInit : public Modem, public ::testing::WithParamInterface<InitCase> {};

const InitCase kInitCases[] = {
    {"Defaults", Quiet(), "", "", "", 0, {"AT&F", "ATE0V1X4S0=2"}, "OK"},
    {"SettingsGetTheirCarriageReturn", Quiet(), "ATZ", "ATE0V1\r", "ATS7=60", 0,
     {"ATZ", "ATE0V1", "ATS7=60"}, "OK"},
    {"EchoIsReadPast", Echoing(), "", "", "", 0, {"AT&F", "ATE0V1X4S0=2"}, "AT&F"},
    {"EchoingDefaultsAndAThirdStep", HayesModem::Options(), "", "", "ATS7=60", 0,
     {"AT&F", "ATE0V1X4S0=2", "ATS7=60"}, "OK"},
    {"NumericOk", Numeric(), "ATZ", "ATE0", "", 0, {"ATZ", "ATE0"}, "0"},
    {"ErrorEndsTheInit", Refusing("&F"), "", "", "ATS7=60", -1, {"AT&F"}, "ERROR"},
    {"ErrorOnTheLastStep", Refusing("S7=60"), "", "", "ATS7=60", -1,
     {"AT&F", "ATE0V1X4S0=2", "ATS7=60"}, "ERROR"},
};

INSTANTIATE_TEST_SUITE_P(Cases, ModemInit, ::testing::ValuesIn(kInitCases),
                         [](const ::testing::TestParamInfo<InitCase>& info) {
                           return info.param.name;
                         });

TEST_P(ModemInit, SendsTheCommandsAndJudgesTheReplies) {
  const InitCase& c = GetParam();
  HayesModem modem(pty_.master(), c.modem);
  serial::ModemTimings t;
  t.command_settle_ms = kInitSettleMs;
  EXPECT_EQ(serial::modem_init(*port_, c.init1, c.init2, c.init3, t), c.result);
  EXPECT_EQ(modem.Commands(), c.commands);
  for (const std::string& command : c.commands)
    EXPECT_EQ(log_.Count("INFO", "TO MODEM =   [" + command + "]"), 1) << command;
  EXPECT_GE(log_.Count("INFO", "FROM MODEM = [" + c.traced_reply + "]"), 1) << log_.Text();
}

// A modem that never answers: the first step waits out its settle time and its reply time,
// and fails.
TEST_F(Modem, InitWithoutReplyFails) {
  serial::ModemTimings t;
  t.command_settle_ms = 200;
  t.reply_timeout_ms = 500;
  auto start = Clock::now();
  EXPECT_EQ(serial::modem_init(*port_, "", "", "", t), -1);
  EXPECT_GE(ElapsedMs(start), 700);
  EXPECT_EQ(log_.Count("INFO", "TO MODEM =   [ATE0V1X4S0=2]"), 0);
}

TEST(ModemTrace, KeepsOnlyPrintableCharacters) {
  serial_test::LogCapture log;
  serial::modem_trace("\r\nOK\r\n", serial::ModemDirection::kFromModem);
  serial::modem_trace(std::string("a~\x7f\x80\xff} z\x01", 9), serial::ModemDirection::kToModem);
  EXPECT_EQ(log.Count("INFO", "FROM MODEM = [OK]"), 1) << log.Text();
  EXPECT_EQ(log.Count("INFO", "TO MODEM =   [a} z]"), 1) << log.Text();
}

// A pseudo-terminal has no status lines: ring and carrier read as on, the others as off.
TEST_F(Modem, SignalOnAPseudoTerminal) {
  EXPECT_EQ(serial::modem_signal(*port_, serial::kModemRing), serial::kModemRing);
  EXPECT_EQ(serial::modem_signal(*port_, serial::kModemRlsd), serial::kModemRlsd);
  EXPECT_EQ(serial::modem_signal(*port_, serial::kModemCts), 0);
  EXPECT_EQ(serial::modem_signal(*port_, serial::kModemDsr), 0);
  EXPECT_EQ(serial::modem_signal(*port_, serial::kModemRing | serial::kModemRlsd), 0);
  EXPECT_EQ(serial::modem_signal(*port_, 0x01), 0);
}

TEST_F(Modem, RingsThenConnectTakeACallNumber) {
  HayesModem modem(pty_.master());
  modem.Ring(2, true);
  EXPECT_EQ(serial::modem_wait_call(*port_, Numbering()), serial::kModemConnected);
  EXPECT_EQ(cleared_, 1);
  EXPECT_EQ(taken_, 1);
  EXPECT_TRUE(modem.online());
  EXPECT_NE(log_.Text().find("CONNECT 9600]"), std::string::npos) << log_.Text();
}

// After the second ring the wait gives up after its count of polls, each at least one pause.
TEST_F(Modem, RingsWithoutConnectGiveUp) {
  HayesModem modem(pty_.master());
  modem.Ring(-1, false);
  serial::ModemTimings t;
  t.command_settle_ms = 100;
  t.poll_pause_ms = 20;
  t.polls_after_rings = 12;
  auto start = Clock::now();
  EXPECT_EQ(serial::modem_wait_call(*port_, Numbering(), t), serial::kModemNoConnect);
  EXPECT_GE(ElapsedMs(start), 100 + 12 * 20);
  EXPECT_EQ(taken_, 0);
}

TEST_F(Modem, StopRequestEndsTheWaitWithinAPoll) {
  HayesModem modem(pty_.master());
  modem.Ring(-1, false);
  // The clock starts before the stopper's sleep does, so the wait cannot measure short.
  auto start = Clock::now();
  std::thread stopper([] {
    std::this_thread::sleep_for(2500ms);
    ui::RequestStop();
  });
  EXPECT_EQ(serial::modem_wait_call(*port_, Numbering()), serial::kModemStopped);
  long ms = ElapsedMs(start);
  stopper.join();
  EXPECT_GE(ms, 2500);
  EXPECT_LT(ms, 8000) << "a ringing line answers each read quickly";
  EXPECT_EQ(taken_, 0);
}

TEST_F(Modem, HangupEscapesWithGuardTimesAndHangsUp) {
  HayesModem modem(pty_.master());
  modem.Ring(0, true);
  ASSERT_TRUE(modem.WaitForOnline(true, 5000ms));
  std::vector<uint8_t> buf(513);
  serial::comm_read(*port_, buf.data(), 512, 1000, serial::kNoBlockHint);  // the CONNECT
  auto start = Clock::now();
  EXPECT_EQ(serial::modem_hangup(*port_), 0);
  EXPECT_GE(ElapsedMs(start), 2000);
  EXPECT_EQ(modem.escapes(), 1);
  EXPECT_GE(modem.last_escape_guard(), 450ms);
  ASSERT_FALSE(modem.Commands().empty());
  EXPECT_EQ(modem.Commands().back(), "ATH0");
  EXPECT_EQ(modem.ReadData(10, 100ms), "+++") << "online, the escape reached the far end";
  EXPECT_EQ(log_.Count("INFO", "TO MODEM =   [+++]"), 1);
  EXPECT_EQ(log_.Count("INFO", "TO MODEM =   [ATH0]"), 1);
  // The OK of the escape and that of ATH0 may come in one read.
  EXPECT_NE(log_.Text().find("FROM MODEM = [OK"), std::string::npos) << log_.Text();
}

// Without a modem the hang-up still completes and traces the empty reply.
TEST_F(Modem, HangupWithoutReplyStillCompletes) {
  serial::ModemTimings t;
  t.reply_timeout_ms = 300;
  EXPECT_EQ(serial::modem_hangup(*port_, t), 0);
  EXPECT_EQ(log_.Count("INFO", "FROM MODEM = []"), 1) << log_.Text();
}

}  // namespace
