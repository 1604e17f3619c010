// Transfers between the real program and lrzsz, an independent XMODEM implementation, over a
// pseudo-terminal pair. The test asks for the transfer as the terminal would, then hands its
// end of the line to sx or rx through socat (rx flushes a terminal as it exits, which could
// swallow its last ACK; a socket pair does not).
#include <sys/stat.h>
#include <unistd.h>

#include "line_fixture.h"

using namespace std::chrono_literals;
using namespace testing_support;

namespace {

std::string Pattern(size_t n, unsigned seed) {
  std::string s(n, '\0');
  unsigned x = seed;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    s[i] = static_cast<char>(x >> 24);
  }
  return s;
}

class Lrzsz : public LineTest {
 protected:
  // Runs an lrzsz command in dir on the terminal's end of the line; returns its exit status.
  int RunPeer(const std::string& dir, const std::string& command) {
    // socat ends 50 ms after the peer instead of its default half second: what the peer
    // wrote before it ended has passed by then, and nothing that comes later is wanted.
    Child peer({"/bin/sh", "-c",
                "cd '" + dir + "' && exec socat -t 0.05 FD:3 EXEC:'" + command + "'"},
               line_.master());
    return peer.Wait(120s);
  }
};

struct Case {
  size_t size;
  const char* rx;  // rx options: -c asks for CRC
};

// dockrun sends (RECV): rx keeps the fill bytes of the last block, which are zeros.
TEST_F(Lrzsz, RecvToRx) {
  Start();
  ::mkdir((home_ / "t").c_str(), 0755);
  const Case cases[] = {{1000, "-c"}, {2900, "-c"}, {3000, "-c"}, {2900, ""}, {1, "-c"}};
  unsigned seed = 1;
  for (const Case& c : cases) {
    std::string file = Pattern(c.size, seed++);
    WriteFile(home_ / "out.bin", file);
    ASSERT_EQ(Ask("RECV,out.bin"), Reply('0', std::to_string(c.size)));
    line_.Write("\x06");
    EXPECT_EQ(RunPeer(home_ / "t", std::string("rx ") + c.rx + " -y got.bin"), 0) << c.size;
    std::string got = ReadFile(home_ / "t/got.bin");
    ASSERT_GE(got.size(), file.size()) << c.size;
    EXPECT_EQ(got.substr(0, file.size()), file) << c.size;
    EXPECT_EQ(got.size() % 128, 0u);
    EXPECT_EQ(got.substr(file.size()), std::string(got.size() - file.size(), '\0'));
    EXPECT_TRUE(SeeOutput("SEND SUCCESSFUL"));
  }
}

// dockrun receives (SEND): the file is cut to the announced size.
TEST_F(Lrzsz, SendFromSx) {
  Start();
  ::mkdir((home_ / "t").c_str(), 0755);
  WriteFile(home_ / "in.bin", std::string(10000, 'o'));  // replaced whole
  const struct {
    size_t size;
    const char* sx;
  } cases[] = {{1000, "-k"}, {2900, "-k"}, {3000, ""}, {300, ""}, {129, "-k"}};
  unsigned seed = 10;
  for (const auto& c : cases) {
    std::string file = Pattern(c.size, seed++);
    WriteFile(home_ / "t/src.bin", file);
    ASSERT_EQ(Ask("SEND,in.bin," + std::to_string(c.size)), Reply('0', ""));
    line_.Write("\x06");
    EXPECT_EQ(RunPeer(home_ / "t", std::string("sx ") + c.sx + " src.bin"), 0) << c.size;
    ASSERT_TRUE(SeeOutput("RECV SUCCESSFUL"));
    EXPECT_EQ(ReadFile(home_ / "in.bin"), file) << c.size;
    // Wait for the next READY so that the following RECV SUCCESSFUL is a new one.
    child_->WaitForOutput("zz-never", 100ms);
  }
}

TEST_F(Lrzsz, MultiMegabyteBothWaysWrapsBlockNumbers) {
  Start("savexmit=1\r\n");
  ::mkdir((home_ / "t").c_str(), 0755);
  std::string file = Pattern(3 * 1024 * 1024 + 17, 99);
  WriteFile(home_ / "t/big.bin", file);
  ASSERT_EQ(Ask("SEND,big.bin," + std::to_string(file.size())), Reply('0', ""));
  line_.Write("\x06");
  EXPECT_EQ(RunPeer(home_ / "t", "sx -k big.bin"), 0);
  ASSERT_TRUE(SeeOutput("RECV SUCCESSFUL", 60s));
  EXPECT_EQ(ReadFile(home_ / "big.bin"), file);
  EXPECT_EQ(ReadFile(home_ / "@LASTXMIT"), file) << "savexmit keeps a copy";

  ASSERT_EQ(Ask("RECV,big.bin"), Reply('0', std::to_string(file.size())));
  line_.Write("\x06");
  EXPECT_EQ(RunPeer(home_ / "t", "rx -c -y back.bin"), 0);
  std::string back = ReadFile(home_ / "t/back.bin");
  ASSERT_GE(back.size(), file.size());
  EXPECT_EQ(back.substr(0, file.size()), file);
}

TEST_F(Lrzsz, DbinLandsInTheHomeDirectoryAndSmallblockUsesChecksums) {
  Start("smallblock=yes\r\nworkdir=" + home_ / "work\r\n");
  ::mkdir((home_ / "t").c_str(), 0755);
  ::mkdir((home_ / "work").c_str(), 0755);
  std::string file = Pattern(700, 5);
  WriteFile(home_ / "t/d.bin", file);
  ASSERT_EQ(Ask("DBIN,d.bin,700"), Reply('0', ""));
  line_.Write("\x06");
  EXPECT_EQ(RunPeer(home_ / "t", "sx d.bin"), 0);
  ASSERT_TRUE(SeeOutput("RECV SUCCESSFUL"));
  EXPECT_EQ(ReadFile(home_ / "d.bin"), file);
  EXPECT_FALSE(Exists(home_ / "work/d.bin"));
}

}  // namespace
