// The real program on a modem line: the simulated modem sits on the master side of a
// pseudo-terminal pair, and the test plays the terminal that calls in through it.
#include <gtest/gtest.h>
#include <signal.h>

#include <memory>
#include <thread>

#include "hayes_modem.h"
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

class ModemLine : public ::testing::Test {
 protected:
  void Start(HayesModem::Options options, const std::string& modem_init = "") {
    modem_ = std::make_unique<HayesModem>(line_.master(), options);
    testing_support::WriteFile(home_ / "dockrun.ini",
                               "[setup]\r\ncommport=1\r\nconnect=modem\r\ninterchardelay=30\r\n"
                               "commdevice=" + line_.slave_path() + "\r\n[modem init]\r\n" +
                                   modem_init);
    // The modem's settle time and the pauses between init attempts, shrunk.
    child_ = std::make_unique<testing_support::Child>(
        std::vector<std::string>{testing_support::DockrunBinary(), "--headless",
                                 "--home=" + home_.path()},
        -1,
        std::vector<std::string>{
            "DOCKRUN_TIMINGS=modem.settle=200,line.modem_retry=100,line.modem_give_up=100"});
  }
  // The program has sent its last init command (a modem rings only once it is set up).
  void AwaitInit(int times = 1, const std::string& last = "ATE0V1X4S0=2") {
    ASSERT_TRUE(modem_->WaitForCommand(last, times, 20s)) << child_->output();
    // Its reply is read a settle time after the command; rings before that would end up in it.
    std::this_thread::sleep_for(600ms);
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
  std::unique_ptr<HayesModem> modem_;
  std::unique_ptr<testing_support::Child> child_;
};

// Two calls: the first ends with the far modem's NO CARRIER, the second with LINESTOP; each
// is hung up, and the modem is initialised afresh between them.
TEST_F(ModemLine, WholeCycle) {
  Start({}, "init3=ATS7=60\r\n");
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

TEST_F(ModemLine, ThreeRefusedInitsEndTheLine) {
  HayesModem::Options refusing;
  refusing.echo = false;  // an echoed ERROR would cost a further ten-second read each time
  refusing.error_command = "&F";
  Start(refusing);
  ASSERT_TRUE(child_->WaitForOutput("MODEM INIT FAILED", 30s)) << child_->output();
  EXPECT_EQ(modem_->Commands(), (std::vector<std::string>{"AT&F", "AT&F", "AT&F"}));
  EndAndExpectStatus0();
}

}  // namespace
