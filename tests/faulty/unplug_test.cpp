// A USB cradle pulled out in the middle of a transfer and plugged back in: the transfer
// fails cleanly (the earlier file kept on the side that receives, no partial file), the
// program sees the line gone, waits for the device, and serves the next command and the
// next transfer on the device that came back under the same path, all by itself. And the
// stand-in for a dropped carrier, which a pseudo-terminal cannot make.
#include <filesystem>
#include <ostream>

#include "base/strprintf.h"
#include "faulty_session.h"

using namespace std::chrono_literals;
using namespace testing_support;

namespace {

std::string Bytes(size_t n, char salt) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 97 + salt) & 0xff);
  return s;
}

struct UnplugCase {
  const char* name;
  bool pc_receives;  // SEND (the PC receives) or RECV (the PC sends)
};

std::ostream& operator<<(std::ostream& os, const UnplugCase& c) { return os << c.name; }

class Unplug : public FaultySession, public ::testing::WithParamInterface<UnplugCase> {};

TEST_P(Unplug, PulledMidTransferFailsCleanlyAndTheLineComesBack) {
  const UnplugCase& c = GetParam();
  const std::string term = home_ / "term/";
  std::filesystem::create_directory(term);
  StartProgram("connect=usb\r\n");
  const std::string name = "cradle.bin";
  const std::string pc_file = home_ / name, term_file = term + name;
  const std::string earlier = Bytes(3000, 'e'), newer = Bytes(40000, 'n');
  auto transfer = [&] {
    return c.pc_receives ? Dockterm({"--verbose"}, {"send", term_file, name})
                         : Dockterm({"--verbose"}, {"recv", name, term_file});
  };
  size_t mark = 0;

  // The earlier file, moved on a clean line: the receiver has it afterwards.
  WriteFile(c.pc_receives ? term_file : pc_file, earlier);
  DocktermRun first = transfer();
  ASSERT_EQ(first.status, 0) << first.out << Story(0);
  ASSERT_TRUE(SettleTransfer(mark, c.pc_receives, name).succeeded) << Story(0);
  const std::string receiver_file = c.pc_receives ? pc_file : term_file;
  ASSERT_EQ(ReadFile(receiver_file), earlier);

  // The newer one: the cradle goes once some 10 KB of it have passed.
  WriteFile(c.pc_receives ? term_file : pc_file, newer);
  line_->Unplug(1500ms, c.pc_receives ? Toward::kProgram : Toward::kTerminal, 10000);
  const size_t before = mark;
  DocktermRun cut = transfer();
  EXPECT_NE(cut.status, 0) << "the terminal hears of the failure\n" << cut.out;
  const PcTransfer pc = SettleTransfer(mark, c.pc_receives, name);
  EXPECT_TRUE(pc.started && !pc.succeeded) << Story(before);
  EXPECT_EQ(ReadFile(receiver_file), earlier) << "the earlier file is kept";
  for (const std::string& dir : {home_.path(), term})
    for (const auto& e : std::filesystem::directory_iterator(dir))
      EXPECT_EQ(e.path().filename().string().find(".part"), std::string::npos) << e.path();
  ASSERT_TRUE(SeeOutput("LINE LOST", before)) << Story(before);

  // Back by itself: the line waits for the device, opens it when it reappears, and serves.
  // The terminal's last resends of the cut transfer may reach the new device and get their
  // answers (NAK, "CHECK SUM ERROR"); the next command comes once they are over.
  ASSERT_TRUE(line_->WaitForUnplugs(1, true, 20s)) << line_->Log();
  ASSERT_TRUE(WaitForQuiet(600ms)) << Story(before);
  const size_t lost = Output().find("LINE LOST", before);
  ASSERT_TRUE(SeeOutput("Waiting For Virtual USB", lost)) << Story(before);
  ASSERT_TRUE(SeeOutput("READY..", Output().find("Waiting For Virtual USB", lost), 20s))
      << Story(before);
  DocktermRun version = Dockterm({}, {"VERSION"});
  EXPECT_EQ(version.status, 0) << version.out << Story(before);
  EXPECT_NE(version.out.find("text=\"V5.05\""), std::string::npos) << version.out;
  mark = Output().size();
  DocktermRun again = transfer();
  EXPECT_EQ(again.status, 0) << again.out << Story(mark);
  EXPECT_TRUE(SettleTransfer(mark, c.pc_receives, name).succeeded) << Story(before);
  EXPECT_TRUE(ReadFile(receiver_file) == newer) << "the next transfer comes through whole";
}

// A pseudo-terminal cannot drop a carrier; what a modem then sends, "NO CARRIER", is put on
// the line instead. It ends the call as a lost carrier does, and a direct line's headless
// program with it.
class CarrierText : public FaultySession {};

TEST_F(CarrierText, NoCarrierEndsTheCall) {
  StartProgram("connect=direct\r\n");
  DocktermRun version = Dockterm({}, {"VERSION"});
  ASSERT_EQ(version.status, 0) << version.out;
  line_->Inject(Toward::kProgram, "\r\nNO CARRIER\r\n");
  EXPECT_TRUE(SeeOutput("CALL ENDED", 0)) << Story(0);
  EXPECT_EQ(program_->Wait(10s), 0) << Story(0);
}

INSTANTIATE_TEST_SUITE_P(Cradle, Unplug,
                         ::testing::Values(UnplugCase{"WhileThePcReceives", true},
                                           UnplugCase{"WhileThePcSends", false}),
                         [](const ::testing::TestParamInfo<UnplugCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
