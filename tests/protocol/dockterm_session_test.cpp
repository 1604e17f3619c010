// The real program against the project's own terminal simulator, for the transfer faults that
// lrzsz cannot produce: a repeated block (a lost ACK), a corrupted block, a cancel, and a
// terminal that only speaks checksum mode.
#include <unistd.h>

#include <thread>

#include "dockterm_line.h"

using namespace std::chrono_literals;
using namespace testing_support;

namespace {

using Session = DocktermLine;

TEST_F(Session, RepeatedAndCorruptedBlocksStillGiveTheExactFile) {
  Start();
  std::string file = Pattern(9000);
  WriteFile(home_ / "local.bin", file);
  WriteFile(home_ / "in.bin", "an earlier version");
  std::string out;
  EXPECT_EQ(Dockterm({"--repeat-block", "2", "--corrupt-block", "4", "send", home_ / "local.bin",
                      "in.bin"},
                     &out),
            0)
      << out;
  ASSERT_TRUE(SeeOutput("RECV SUCCESSFUL")) << Output();
  EXPECT_TRUE(ReadFile(home_ / "in.bin") == file);
  EXPECT_NE(Output().find("XM:DoRecv: CRC check"), std::string::npos) << "the corrupt copy";
  EXPECT_EQ(Output().find("seq#"), std::string::npos) << "a repeat is no sequence error";
}

TEST_F(Session, CancelledSendKeepsTheEarlierFile) {
  Start();
  WriteFile(home_ / "local.bin", Pattern(5000));
  WriteFile(home_ / "in.bin", "an earlier version");
  EXPECT_NE(Dockterm({"--cancel-after", "2", "send", home_ / "local.bin", "in.bin"}), 0);
  ASSERT_TRUE(SeeOutput("RECV ERROR  RC : -200")) << Output();
  EXPECT_EQ(ReadFile(home_ / "in.bin"), "an earlier version");
  std::this_thread::sleep_for(300ms);
  std::string out;
  EXPECT_EQ(Dockterm({"VERSION"}, &out), 0) << "the call goes on";
}

TEST_F(Session, FetchedFileIsCutToItsSize) {
  Start();
  std::string file = Pattern(2900);
  WriteFile(home_ / "out.bin", file);
  std::string out;
  EXPECT_EQ(Dockterm({"recv", "out.bin", home_ / "got.bin"}, &out), 0) << out;
  EXPECT_TRUE(ReadFile(home_ / "got.bin") == file);
  EXPECT_NE(out.find("recv ok bytes=2900"), std::string::npos) << out;
}

// The PC asks three times for CRC before it offers checksum mode. Each of its three NAKs
// waits an answer time for the first block, which a loaded machine can take over half a second
// to send.
TEST_F(Session, ChecksumOnlyTerminal) {
  timings_ = "xmodem.answer=1500";
  Start();
  std::string file = Pattern(1500);
  WriteFile(home_ / "local.bin", file);
  std::string out;
  EXPECT_EQ(Dockterm({"--mode", "checksum", "send", home_ / "local.bin", "in.bin"}, &out), 0)
      << out;
  ASSERT_TRUE(SeeOutput("RECV SUCCESSFUL"));
  EXPECT_TRUE(ReadFile(home_ / "in.bin") == file);
  EXPECT_NE(out.find("mode=checksum"), std::string::npos) << out;
}

}  // namespace
