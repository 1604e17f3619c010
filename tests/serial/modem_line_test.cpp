// The real program on a modem line: the simulated modem sits on the master side of a
// pseudo-terminal pair, and the test plays the terminal that calls in through it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include "hayes_modem.h"
#include "support/metrics_reader.h"
#include "support/proc_stats.h"
#include "support/process.h"
#include "support/pty.h"
#include "support/temp_dir.h"

using namespace std::chrono_literals;
using testing_support::HayesModem;

namespace {

std::string Packet(const std::string& body) {
  unsigned char sum = 0;
  for (unsigned char c : body) sum = static_cast<unsigned char>(sum + c);
  return "\x02" + body + std::string(1, static_cast<char>(sum));
}

// Waits until the program has traced a reply from the modem after its times-th "TO MODEM"
// trace of command: the reply to that command has been read, so a ring from now on cannot end
// up in it.
bool WaitForReplyTo(testing_support::Child& child, const std::string& command, int times,
                    std::chrono::milliseconds timeout) {
  const std::string sent = "TO MODEM =   [" + command + "]";
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const std::string& out = child.output();
    size_t at = 0;
    int seen = 0;
    for (size_t i = out.find(sent); i != std::string::npos; i = out.find(sent, i + 1)) {
      at = i;
      if (++seen == times) break;
    }
    if (seen == times && out.find("FROM MODEM = [", at) != std::string::npos) return true;
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::milliseconds(0)) return false;
    child.ReadMore(std::min(std::chrono::duration_cast<std::chrono::milliseconds>(left),
                            std::chrono::milliseconds(100)));
  }
}

class ModemLine : public ::testing::Test {
 protected:
  // timings: the program's times, as DOCKRUN_TIMINGS takes them.
  void Start(HayesModem::Options options, const std::string& modem_init = "",
             const std::string& timings = "modem.settle=200") {
    modem_ = std::make_unique<HayesModem>(line_.master(), options);
    testing_support::WriteFile(home_ / "dockrun.ini",
                               "[setup]\r\ncommport=1\r\nconnect=modem\r\ninterchardelay=30\r\n"
                               "commdevice=" + line_.slave_path() + "\r\n" + setup_ +
                                   "[modem init]\r\n" +
                                   modem_init);
    // The modem's settle time and the pauses between init attempts, shrunk.
    child_ = std::make_unique<testing_support::Child>(
        std::vector<std::string>{testing_support::DockrunBinary(), "--headless",
                                 "--home=" + home_.path()},
        -1,
        std::vector<std::string>{
            "DOCKRUN_TIMINGS=" + timings + ",line.modem_retry=100,line.modem_give_up=100"});
  }
  // The program has sent its last init command (a modem rings only once it is set up).
  void AwaitInit(int times = 1, const std::string& last = "ATE0V1X4S0=2") {
    ASSERT_TRUE(modem_->WaitForCommand(last, times, 20s)) << child_->output();
    // Its reply is read a settle time after the command; rings before that would end up in it.
    ASSERT_TRUE(WaitForReplyTo(*child_, last, times, 20s)) << child_->output();
  }
  std::string Ask(const std::string& body) {
    modem_->SendData(Packet(body));
    return modem_->ReadData(600, 8000ms);
  }
  void EndAndExpectStatus0() {
    child_->Signal(SIGTERM);
    EXPECT_EQ(child_->Wait(20s), 0) << child_->output();
  }

  testing_support::TempDir home_;
  testing_support::PtyPair line_;
  std::string setup_;  // more [setup] lines for Start
  std::unique_ptr<HayesModem> modem_;
  std::unique_ptr<testing_support::Child> child_;
};

// Two calls: the first ends with the far modem's NO CARRIER, the second with LINESTOP; each
// is hung up, and the modem is initialised afresh between them.
TEST_F(ModemLine, WholeCycle) {
  // The escape's guards shrunk, on both sides, the modem's kept below the program's.
  HayesModem::Options modem;
  modem.guard_before = 150ms;
  modem.guard_after = 250ms;
  Start(modem, "init3=ATS7=60\r\n",
        "modem.settle=200,modem.poll=50,modem.guard_before=300,modem.guard_after=500");
  AwaitInit(1, "ATS7=60");
  modem_->Ring(2, true);
  ASSERT_TRUE(child_->WaitForOutput("Call Number: [1]", 20s)) << child_->output();
  ASSERT_TRUE(child_->WaitForOutput("READY..", 10s));
  const std::string version = std::string("\x02") + "0V5.05\x4e";
  EXPECT_EQ(Ask("VERSION"), version);

  modem_->DropCarrier();
  ASSERT_TRUE(child_->WaitForOutput("CALL ENDED", 15s)) << child_->output();
  ASSERT_TRUE(modem_->WaitForCommand("ATH0", 1, 15s)) << child_->output();
  AwaitInit(2, "ATS7=60");
  EXPECT_EQ(modem_->Commands(),
            (std::vector<std::string>{"AT&F", "ATE0V1X4S0=2", "ATS7=60", "ATH0", "AT&F",
                                      "ATE0V1X4S0=2", "ATS7=60"}));

  modem_->Ring(2, true);
  ASSERT_TRUE(child_->WaitForOutput("Call Number: [2]", 20s)) << child_->output();
  EXPECT_EQ(Ask("VERSION"), version);
  modem_->SendData(Packet("LINESTOP"));
  ASSERT_TRUE(modem_->WaitForCommand("ATH0", 2, 20s)) << child_->output();
  EXPECT_EQ(modem_->escapes(), 1) << "the second hang-up escaped from the online state";
  EXPECT_TRUE(modem_->WaitForOnline(false, 5s));
  EXPECT_TRUE(child_->WaitForOutput("FROM MODEM = [OK", 15s));
  EXPECT_NE(child_->output().find("TO MODEM =   [+++]"), std::string::npos);
  EndAndExpectStatus0();
}

TEST_F(ModemLine, StopWhileWaitingEndsTheProgram) {
  Start({});
  AwaitInit();
  modem_->Ring(-1, false);  // a caller that never gets connected
  ASSERT_TRUE(child_->WaitForOutput("FROM MODEM = [RING", 10s)) << child_->output();
  auto start = std::chrono::steady_clock::now();
  EndAndExpectStatus0();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 15s) << "one poll and the hang-up";
  EXPECT_NE(child_->output().find("TO MODEM =   [ATH0]"), std::string::npos) << child_->output();
}

// A stop during a quiet call still hangs up through the escape, which needs its guard
// silences in full (the modem takes "+++" for data otherwise), and the program ends soon after:
// the silence before "+++" has passed already on a line that was quiet.
TEST_F(ModemLine, StopDuringAQuietCallEscapesAndHangsUp) {
  // The guards shrunk on both sides, the modem's below the program's.
  const auto guard_before = 300ms;
  const auto guard_after = 600ms;
  HayesModem::Options modem;
  modem.guard_before = 150ms;
  modem.guard_after = 300ms;
  Start(modem, "",
        "modem.settle=200,modem.guard_before=" + std::to_string(guard_before.count()) +
            ",modem.guard_after=" + std::to_string(guard_after.count()));
  AwaitInit();
  modem_->Ring(2, true);
  ASSERT_TRUE(child_->WaitForOutput("READY..", 20s)) << child_->output();
  EXPECT_EQ(Ask("VERSION"), std::string("\x02") + "0V5.05\x4e");
  std::this_thread::sleep_for(guard_before + 100ms);  // a quiet line, longer than the guard
  const auto signalled = std::chrono::steady_clock::now();
  EndAndExpectStatus0();
  const auto took = std::chrono::steady_clock::now() - signalled;
  std::printf("stop during a call: ended %.0f ms after SIGTERM\n",
              std::chrono::duration<double, std::milli>(took).count());
  EXPECT_EQ(modem_->escapes(), 1) << child_->output();
  EXPECT_GE(modem_->last_escape_guard(), guard_before);
  EXPECT_TRUE(modem_->WaitForCommand("ATH0", 1, 1s)) << child_->output();
  EXPECT_LT(took, guard_after + 1500ms) << "the guard after the escape, and little more";
}

// SIGHUP during a call: the call goes on, also through quiet reads, until the far modem drops
// the carrier; the hang-up follows and only then the restart, which sets the modem up afresh.
TEST_F(ModemLine, SighupRestartsOnlyOnceTheCallIsHungUp) {
  // The hang-up follows the far modem's NO CARRIER, in command mode: its guards are shrunk.
  Start({}, "",
        "modem.settle=200,modem.reply=1000,call.read=400,modem.guard_before=100,"
        "modem.guard_after=200");
  AwaitInit();
  modem_->Ring(2, true);
  ASSERT_TRUE(child_->WaitForOutput("READY..", 20s)) << child_->output();
  const std::string version = std::string("\x02") + "0V5.05\x4e";
  child_->Signal(SIGHUP);
  ASSERT_TRUE(child_->WaitForOutput("RESTART REQUESTED (SIGHUP)", 10s)) << child_->output();
  std::this_thread::sleep_for(1000ms);  // two whole packet reads without a packet
  EXPECT_EQ(Ask("VERSION"), version) << "the call was ended\n" << child_->output();
  EXPECT_EQ(child_->output().find("Restarting Communications.."), std::string::npos)
      << child_->output();
  modem_->DropCarrier();
  ASSERT_TRUE(child_->WaitForOutput("Restarting Communications..", 20s)) << child_->output();
  ASSERT_TRUE(modem_->WaitForCommand("AT&F", 2, 20s)) << child_->output();
  const std::string& out = child_->output();
  const size_t restarting = out.find("Restarting Communications..");
  EXPECT_LT(out.find("CALL ENDED"), restarting) << out;
  EXPECT_LT(out.find("TO MODEM =   [ATH0]"), restarting) << out;
  EndAndExpectStatus0();
  EXPECT_NE(child_->output().find("Starting Communications", restarting), std::string::npos)
      << child_->output();
}

TEST_F(ModemLine, ThreeRefusedInitsEndTheLine) {
  HayesModem::Options refusing;
  refusing.echo = false;  // an echoed ERROR would cost a further ten-second read each time
  refusing.error_command = "&F";
  Start(refusing);
  ASSERT_TRUE(child_->WaitForOutput("MODEM INIT FAILED", 30s)) << child_->output();
  EXPECT_EQ(modem_->Commands(), (std::vector<std::string>{"AT&F", "AT&F", "AT&F"}));
  EndAndExpectStatus0();
}

// A modem line serves call after call in one run: its metrics file counts every call, with
// the end of the last, and goes when the line ends.
TEST_F(ModemLine, MetricsCountEachCall) {
  const std::string dir = home_ / "prom", file = home_ / "prom/dockrun_0.prom";
  ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
  setup_ = "metricsdir=" + dir + "\r\n";
  Start({}, "", "modem.settle=50,modem.guard_before=50,modem.guard_after=100,modem.poll=50,"
                "metrics.interval=100");
  const double before = static_cast<double>(std::time(nullptr));
  for (int call = 1; call <= 2; ++call) {
    AwaitInit(call);
    modem_->Ring(2, true);
    ASSERT_TRUE(child_->WaitForOutput("Call Number: [" + std::to_string(call) + "]", 20s))
        << child_->output();
    EXPECT_EQ(Ask("VERSION"), std::string("\x02") + "0V5.05\x4e");
    modem_->DropCarrier();
    ASSERT_TRUE(modem_->WaitForCommand("ATH0", call, 20s)) << child_->output();
  }
  testing_support::ParsedMetrics m;
  const auto deadline = std::chrono::steady_clock::now() + 15s;
  do {
    child_->Drain();
    if (::access(file.c_str(), R_OK) == 0) m = testing_support::ReadMetrics(file);
  } while (!(m.valid && m.Value("dockrun_calls_total{}") == 2) &&
           std::chrono::steady_clock::now() < deadline);
  ASSERT_TRUE(m.valid) << m.error;
  EXPECT_EQ(m.Value("dockrun_calls_total{}"), 2);
  EXPECT_EQ(m.Value("dockrun_commands_total{verb=\"VERSION\"}"), 2);
  EXPECT_EQ(m.Value("dockrun_line_up{device=\"" + line_.slave_path() + "\"}"), 1)
      << "a modem line waiting for its next caller is up";
  EXPECT_GE(m.Value("dockrun_last_call_end_time_seconds{}"), before);
  EXPECT_LE(m.Value("dockrun_last_call_end_time_seconds{}"), std::time(nullptr) + 1.0);
  EndAndExpectStatus0();
  EXPECT_NE(::access(file.c_str(), F_OK), 0) << "the file outlived the line";
}

// Call after call on one modem line: each rings, connects, answers a command and ends with the
// far modem's NO CARRIER, and the modem is set up afresh. The program must hold after the last
// what it held after the first (descriptors, threads, no children; memory within a margin).
// The count is small here; bench/soak.sh runs 1,000.
TEST_F(ModemLine, ManyCallsLeaveNothingBehind) {
  const int calls = testing_support::SoakCount("DOCKRUN_SOAK_CALLS", 8);
  const auto settle = 50ms;
  // Every call ends with the far modem's NO CARRIER: the modem is in command mode when the
  // program hangs up, so the escape's guard silences need not hold and are shrunk.
  Start({}, "",
        "modem.settle=" + std::to_string(settle.count()) +
            ",modem.guard_before=50,modem.guard_after=100,modem.reply=3000,modem.poll=50");
  const std::string version = std::string("\x02") + "0V5.05\x4e";
  testing_support::ProcessStats before;
  auto start = std::chrono::steady_clock::now();
  int answered = 0;
  for (int call = 1; call <= calls + 1; ++call) {
    // The last init command's reply is read a settle time after it; a ring before that
    // would end up in it.
    ASSERT_TRUE(modem_->WaitForCommand("ATE0V1X4S0=2", call, 20s)) << child_->output();
    ASSERT_TRUE(WaitForReplyTo(*child_, "ATE0V1X4S0=2", call, 20s)) << child_->output();
    if (call == 2) {
      before = testing_support::SettledStatsOf(child_->pid());
      start = std::chrono::steady_clock::now();
    }
    modem_->Ring(2, true);
    ASSERT_TRUE(modem_->WaitForOnline(true, 20s)) << "call " << call << child_->output();
    ASSERT_TRUE(child_->WaitForOutput("Call Number: [" + std::to_string(call) + "]", 20s))
        << child_->output();
    answered += Ask("VERSION") == version ? 1 : 0;
    modem_->DropCarrier();
    ASSERT_TRUE(modem_->WaitForCommand("ATH0", call, 20s)) << child_->output();
  }
  ASSERT_TRUE(modem_->WaitForCommand("ATE0V1X4S0=2", calls + 2, 20s));
  ASSERT_TRUE(WaitForReplyTo(*child_, "ATE0V1X4S0=2", calls + 2, 20s)) << child_->output();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const testing_support::ProcessStats after = testing_support::SettledStatsOf(child_->pid());
  std::printf("soak: %d modem calls in %.1f s; before: %s; after: %s\n", calls, seconds,
              Describe(before).c_str(), Describe(after).c_str());
  EXPECT_EQ(answered, calls + 1) << "every call got its answer";
  EXPECT_EQ(after.fds, before.fds);
  EXPECT_EQ(after.threads, before.threads);
  EXPECT_EQ(after.children, 0);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  EXPECT_LT(after.rss_kb - before.rss_kb, 1024) << "resident memory grew";
#endif
  // The stop ends the modem's reply waits at once (line_stop_test.cpp times it).
  child_->Signal(SIGTERM);
  EXPECT_EQ(child_->Wait(60s), 0) << child_->output();
}

}  // namespace
