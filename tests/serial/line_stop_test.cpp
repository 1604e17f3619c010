// SIGTERM on every kind of line ends the real program promptly while no transfer runs: a
// wait on a silent line must not hold the stop for the rest of its time-out. The line's own
// times stay at their defaults here (5 s packet and idle reads, 10 s modem replies, the
// escape guards), since they are what a stop used to wait out; only the modem's settle time
// is shrunk, so that the signal finds the program inside a reply wait.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "hayes_modem.h"
#include "support/process.h"
#include "support/pty.h"
#include "support/temp_dir.h"

using namespace std::chrono_literals;
using testing_support::HayesModem;

namespace {

// The stop path of the program itself is a few gap times and the window's 250 ms pause; the
// limit is what a service manager may expect.
constexpr auto kStopLimit = 2s;

enum class Peer { kNone, kSilent, kAnsweringModem };

struct StopCase {
  const char* name;
  const char* setup;  // [setup] lines; the device is the pty pair's slave unless it is named
  Peer peer;
  const char* waiting;  // what the program writes once it waits on the line
  int waiting_count;    // ... that many times
  // Lines that the stop itself still writes, in this order, after "Ending[C]..".
  std::vector<std::string> after;
  // Lines a stop must not bring.
  std::vector<std::string> never;
};

const StopCase kCases[] = {
    {"DirectLineWaitingForAPacket", "connect=direct\r\n", Peer::kSilent, "READY..", 1, {}, {}},
    {"InfraredLineHuntingForItsCradle", "connect=irda\r\n", Peer::kSilent, "IRDA DEVICE", 1, {},
     {"IR Cradle Not Found", "COMM OPEN FAILED", "RESTART"}},
    {"UsbLineWaitingForItsCradle", "connect=usb\r\ncommdevice=@absent\r\n", Peer::kNone,
     "Waiting For Virtual USB", 1, {}, {}},
    {"ModemThatNeverAnswers", "connect=modem\r\n", Peer::kSilent, "TO MODEM =   [AT&F]", 1,
     {"TO MODEM =   [+++]", "TO MODEM =   [ATH0]", "FROM MODEM = []"},
     {"MODEM INIT FAILED", "RESTART"}},
    {"ModemWaitingForACall", "connect=modem\r\n", Peer::kAnsweringModem, "FROM MODEM = [OK]", 2,
     {"TO MODEM =   [+++]", "TO MODEM =   [ATH0]", "FROM MODEM = [OK]"},
     {"MODEM INIT FAILED"}},
    {"BurstLineWaitingForAStream", "connect=burst\r\n", Peer::kSilent,
     "DESTINATION: Local Call Files", 1, {}, {}},
};

// The case's name in test listings, not its bytes.
void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class LineStop : public ::testing::TestWithParam<StopCase> {};

TEST_P(LineStop, SigtermEndsTheProgramWithinTwoSeconds) {
  const StopCase& c = GetParam();
  testing_support::TempDir home;
  testing_support::PtyPair line;
  std::unique_ptr<HayesModem> modem;
  if (c.peer == Peer::kAnsweringModem) {
    HayesModem::Options quiet;
    quiet.echo = false;
    modem = std::make_unique<HayesModem>(line.master(), quiet);
  }
  std::string setup = c.setup;
  const std::string absent = "commdevice=@absent\r\n";
  if (size_t at = setup.find(absent); at != std::string::npos)
    setup.replace(at, absent.size(), "commdevice=" + home / "absent" + "\r\n");
  else
    setup += "commdevice=" + line.slave_path() + "\r\n";
  testing_support::WriteFile(home / "dockrun.ini",
                             "[setup]\r\ncommport=1\r\ninterchardelay=30\r\n" + setup);
  testing_support::Child child(
      {testing_support::DockrunBinary(), "--headless", "--home=" + home.path()}, -1,
      {"DOCKRUN_TIMINGS=modem.settle=100"});
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (Count(child.output(), c.waiting) < static_cast<size_t>(c.waiting_count) &&
         std::chrono::steady_clock::now() < until)
    child.ReadMore(200ms);
  ASSERT_GE(Count(child.output(), c.waiting), static_cast<size_t>(c.waiting_count))
      << child.output();
  // Into the wait itself (past the modem's shrunk settle time): the signal is meant to find
  // the program blocked on its line, not between two steps.
  std::this_thread::sleep_for(300ms);

  const auto signalled = std::chrono::steady_clock::now();
  child.Signal(SIGTERM);
  const int status = child.Wait(60s);
  const auto took = std::chrono::steady_clock::now() - signalled;
  std::printf("%s: ended %.0f ms after SIGTERM\n", c.name,
              std::chrono::duration<double, std::milli>(took).count());
  EXPECT_EQ(status, 0) << child.output();
  EXPECT_LT(took, kStopLimit) << child.output();

  const std::string& out = child.output();
  size_t at = out.find("Ending[C]..");
  ASSERT_NE(at, std::string::npos) << out;
  for (const std::string& line_text : c.after) {
    at = out.find(line_text, at);
    EXPECT_NE(at, std::string::npos) << "after the stop: " << line_text << "\n" << out;
    if (at == std::string::npos) break;
  }
  for (const std::string& line_text : c.never)
    EXPECT_EQ(out.find(line_text), std::string::npos) << line_text << "\n" << out;
}

INSTANTIATE_TEST_SUITE_P(EveryKindOfLine, LineStop, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<StopCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
