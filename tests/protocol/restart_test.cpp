// SIGHUP asks the real program for a restart with the settings in its INI file as they are
// then, once the line is between calls; SIGTERM ends it at once while nothing is coming. Both
// let a call that is exchanging packets, and a transfer, finish first. The test plays the
// terminal on a direct line. The packet read is shrunk to a second: a whole read without a
// packet is what tells a direct line that the terminal has stopped talking.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <ostream>
#include <string>
#include <thread>

#include "line_fixture.h"
#include "protocol/xmodem.h"
#include "support/text_count.h"

using namespace std::chrono_literals;
using testing_support::Count;
using testing_support::Packet;
using testing_support::ReadFile;
using testing_support::Reply;
using testing_support::WriteFile;

namespace {

constexpr const char* kVersionReply = "\x02" "0V5.05\x4e";
constexpr uint8_t kSoh = 0x01;
constexpr uint8_t kEot = 0x04;
constexpr uint8_t kAck = 0x06;
constexpr uint8_t kNak = 0x15;

class Restart : public testing_support::LineTest {
 protected:
  void SetUp() override { timings_ = "call.read=1000"; }
  // The main INI file as LineTest::Start writes it, with these extra lines.
  void WriteIni(const std::string& setup_lines) {
    WriteFile(home_ / "dockrun.ini", "[setup]\r\ncommport=1\r\nconnect=direct\r\n"
                                     "interchardelay=30\r\ncommdevice=" + line_.slave_path() +
                                         "\r\n" + setup_lines);
  }
  // Reads the program's output until it holds text count times.
  bool SeeCount(const std::string& text, size_t count, std::chrono::seconds timeout = 20s) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (Count(Output(), text) < count && std::chrono::steady_clock::now() < until)
      child_->ReadMore(200ms);
    return Count(Output(), text) >= count;
  }
  void EndWithStatus0() {
    child_->Signal(SIGTERM);
    EXPECT_EQ(child_->Wait(20s), 0) << Output();
  }
};

// The restart reads the file as it is now: the new baud rate and verbose key show in what the
// new line writes, and the new line answers the terminal.
TEST_F(Restart, SighupRestartsTheLineWithTheSettingsAsSaved) {
  Start("baudrate=9600\r\n");
  EXPECT_EQ(Ask("VERSION"), kVersionReply);
  WriteIni("baudrate=19200\r\n");
  child_->Signal(SIGHUP);
  ASSERT_TRUE(SeeOutput("BAUD = 19200")) << Output();
  ASSERT_TRUE(SeeCount("READY..", 2)) << Output();
  EXPECT_EQ(Ask("VERSION"), kVersionReply) << Output();
  EndWithStatus0();

  const std::string& out = Output();
  const size_t asked = out.find("RESTART REQUESTED (SIGHUP)");
  const size_t restarting = out.find("Restarting Communications..");
  const size_t second_start = out.find("Starting Communications", out.find("BAUD = 9600"));
  ASSERT_NE(asked, std::string::npos) << out;
  ASSERT_NE(restarting, std::string::npos) << out;
  EXPECT_LT(out.find("BAUD = 9600"), asked) << out;
  EXPECT_LT(asked, restarting) << out;
  EXPECT_LT(restarting, second_start) << out;
  EXPECT_LT(second_start, out.find("BAUD = 19200")) << out;
  EXPECT_EQ(Count(out, "Starting Communications"), 2u) << "one restart, not two\n" << out;
  EXPECT_NE(out.find("Ending[C]..", restarting), std::string::npos) << out;
}

// A terminal that keeps exchanging packets (each well within one packet read of the last)
// holds the restart off: every packet is answered by the old line, and the restart comes
// only once the terminal has fallen quiet.
TEST_F(Restart, SighupWaitsForTheCallToFallQuiet) {
  Start("baudrate=9600\r\n");
  WriteIni("baudrate=19200\r\n");
  child_->Signal(SIGHUP);
  ASSERT_TRUE(SeeOutput("RESTART REQUESTED (SIGHUP)")) << Output();
  const auto talking = std::chrono::steady_clock::now();
  int answered = 0;
  int asked = 0;
  while (std::chrono::steady_clock::now() - talking < 3s) {
    ++asked;
    answered += Ask("VERSION", 600, 3000ms) == kVersionReply ? 1 : 0;
    std::this_thread::sleep_for(300ms);
  }
  child_->Drain();
  EXPECT_EQ(answered, asked) << Output();
  EXPECT_EQ(Output().find("Restarting Communications.."), std::string::npos)
      << "restarted while the terminal was talking\n" << Output();
  // Quiet now: the next whole read without a packet lets the restart happen.
  ASSERT_TRUE(SeeOutput("BAUD = 19200")) << Output();
  const std::string& out = Output();
  EXPECT_EQ(Count(out, "VERSION"), static_cast<size_t>(asked)) << out;
  EXPECT_LT(out.rfind("VERSION"), out.find("Restarting Communications..")) << out;
  EndWithStatus0();
}

// A block as the terminal sends it: 128 data bytes, CRC or checksum as the receiver asked.
std::string Block(uint8_t number, const std::string& data, bool crc) {
  std::string b(1, static_cast<char>(kSoh));
  b += static_cast<char>(number);
  b += static_cast<char>(255 - number);
  b += data;
  const auto* p = reinterpret_cast<const uint8_t*>(data.data());
  if (crc) {
    const uint16_t c = protocol::Crc16(p, data.size());
    b += static_cast<char>(c >> 8);
    b += static_cast<char>(c & 0xff);
  } else {
    uint8_t sum = 0;
    for (uint8_t byte : data) sum = static_cast<uint8_t>(sum + byte);
    b += static_cast<char>(sum);
  }
  return b;
}

struct SignalInTransfer {
  const char* name;
  int signal;
  const char* asked;  // what the program writes when the signal comes
  bool restarts;      // the line restarts after the transfer, or the program ends
};

void PrintTo(const SignalInTransfer& c, std::ostream* os) { *os << c.name; }

class RestartInTransfer : public Restart,
                          public ::testing::WithParamInterface<SignalInTransfer> {};

// The signal comes between two blocks of an upload, and the terminal then pauses for longer
// than a stop used to leave a silent read: the transfer still runs to its end, the file is
// whole, and only then does the line restart or end.
TEST_P(RestartInTransfer, TheUploadFinishesFirst) {
  const SignalInTransfer& c = GetParam();
  Start();
  std::string data;
  for (int i = 0; i < 256; ++i) data += static_cast<char>('A' + i % 26);
  ASSERT_EQ(Ask("SEND,up.dat,256"), Reply('0', "")) << Output();
  line_.Write(std::string(1, static_cast<char>(kAck)));
  const std::string start = line_.Read(1, 5000ms);
  ASSERT_EQ(start.size(), 1u) << Output();
  const bool crc = start[0] == 'C';
  ASSERT_TRUE(crc || start[0] == static_cast<char>(kNak)) << int(start[0]);

  line_.Write(Block(1, data.substr(0, 128), crc));
  ASSERT_EQ(line_.Read(1, 5000ms), std::string(1, static_cast<char>(kAck))) << Output();
  child_->Signal(c.signal);
  ASSERT_TRUE(SeeOutput(c.asked)) << Output();
  std::this_thread::sleep_for(1500ms);
  line_.Write(Block(2, data.substr(128), crc));
  EXPECT_EQ(line_.Read(1, 5000ms), std::string(1, static_cast<char>(kAck))) << Output();
  line_.Write(std::string(1, static_cast<char>(kEot)));
  EXPECT_EQ(line_.Read(1, 5000ms), std::string(1, static_cast<char>(kAck))) << Output();

  ASSERT_TRUE(SeeOutput("RECV SUCCESSFUL")) << Output();
  if (c.restarts) {
    ASSERT_TRUE(SeeOutput("Restarting Communications..")) << Output();
    ASSERT_TRUE(SeeCount("READY..", 2)) << Output();
    EndWithStatus0();
  } else {
    EXPECT_EQ(child_->Wait(20s), 0) << Output();
  }
  EXPECT_EQ(ReadFile(home_ / "up.dat"), data);
  const std::string& out = Output();
  EXPECT_LT(out.find(c.asked), out.find("RECV SUCCESSFUL")) << out;
  EXPECT_EQ(out.find("RECV ERROR"), std::string::npos) << out;
  if (c.restarts) {
    EXPECT_LT(out.find("RECV SUCCESSFUL"), out.find("Restarting Communications..")) << out;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Signals, RestartInTransfer,
    ::testing::Values(SignalInTransfer{"Sighup", SIGHUP, "RESTART REQUESTED (SIGHUP)", true},
                      SignalInTransfer{"Sigterm", SIGTERM, "Ending[C]..", false}),
    [](const ::testing::TestParamInfo<SignalInTransfer>& info) {
      return std::string(info.param.name);
    });

}  // namespace
