// The simulator's serial line on a pseudo-terminal: set-up, byte transparency and the two
// time-outs that end a read.
#include "dockterm/line.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "base/unique_fd.h"
#include "support/pty.h"
#include "support/temp_dir.h"

using namespace std::chrono_literals;
using testing_support::PtyPair;
using testing_support::TempDir;

namespace dockterm {
namespace {

using Clock = std::chrono::steady_clock;

std::string AllByteValues() {
  std::string bytes;
  for (int b = 0; b < 256; ++b) bytes.push_back(static_cast<char>(b));
  return bytes;
}

Line OpenOrDie(const PtyPair& pty) {
  std::string error;
  std::optional<Line> line = Line::Open(pty.slave_path(), 57600, &error);
  EXPECT_TRUE(line.has_value()) << error;
  return std::move(*line);
}

TEST(DocktermLine, RefusesWhatIsNotAUsableTerminal) {
  TempDir dir;
  testing_support::WriteFile(dir / "plain", "x");
  std::string error;
  EXPECT_FALSE(Line::Open(dir / "absent", 57600, &error));
  EXPECT_NE(error.find(dir / "absent"), std::string::npos) << error;
  EXPECT_FALSE(Line::Open(dir / "plain", 57600, &error));
  EXPECT_NE(error.find("not a terminal"), std::string::npos) << error;
  PtyPair pty;
  EXPECT_FALSE(Line::Open(pty.slave_path(), 12345, &error));
  EXPECT_TRUE(Line::Open(pty.slave_path(), 9600, &error)) << error;
  EXPECT_TRUE(BaudSupported(115200));
  EXPECT_FALSE(BaudSupported(0));
}

// A checksum may take any value, so no byte may be translated, dropped or taken for flow
// control (XON, XOFF), a line end (CR, LF) or a signal (^C) in either direction.
TEST(DocktermLine, PassesEveryByteValueBothWays) {
  PtyPair pty;
  Line line = OpenOrDie(pty);
  const std::string bytes = AllByteValues();
  ASSERT_EQ(line.WriteAll(bytes), 0);
  EXPECT_EQ(pty.Read(bytes.size() + 1, 5s, 300ms), bytes);

  pty.Write(bytes);
  ReadResult read = line.Read(1024, 5000, 300);
  EXPECT_EQ(read.bytes, bytes);
  EXPECT_EQ(read.end, ReadEnd::kQuiet);
}

TEST(DocktermLine, DropsInputQueuedBeforeItOpened) {
  PtyPair pty;
  base::UniqueFd keep(::open(pty.slave_path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
  ASSERT_TRUE(keep);
  pty.Write("stale");
  std::this_thread::sleep_for(50ms);
  Line line = OpenOrDie(pty);
  pty.Write("\x15");
  EXPECT_EQ(line.Read(64, 5000, 200).bytes, "\x15");
}

TEST(DocktermLine, WaitsForTheFirstByteThenEndsOnSilence) {
  PtyPair pty;
  Line line = OpenOrDie(pty);

  // Nothing at all: the first-byte time-out, and no sooner.
  auto start = Clock::now();
  ReadResult silent = line.Read(64, 400, 100);
  EXPECT_EQ(silent.end, ReadEnd::kTimeout);
  EXPECT_TRUE(silent.bytes.empty());
  EXPECT_GE(Clock::now() - start, 390ms);

  // Pieces closer together than the gap make one reply; a longer pause ends it, and what
  // follows is left for the next read.
  std::thread pc([&pty] {
    std::this_thread::sleep_for(200ms);
    pty.Write("\x02" "0V5");
    std::this_thread::sleep_for(100ms);
    pty.Write(".05\x4E");
    std::this_thread::sleep_for(1500ms);
    pty.Write("\x15");
  });
  ReadResult reply = line.Read(64, 5000, 700);
  EXPECT_EQ(reply.bytes, "\x02" "0V5.05\x4E");
  EXPECT_EQ(reply.end, ReadEnd::kQuiet);
  ReadResult next = line.Read(64, 5000, 100);
  EXPECT_EQ(next.bytes, "\x15");
  pc.join();

  // A first-byte time-out of 0 takes only what is there already.
  EXPECT_EQ(line.Read(64, 0, 0).end, ReadEnd::kTimeout);
}

TEST(DocktermLine, StopsAtTheMaximumCount) {
  PtyPair pty;
  Line line = OpenOrDie(pty);
  pty.Write("0123456789");
  ReadResult read = line.Read(4, 5000, 300);
  EXPECT_EQ(read.bytes, "0123");
  EXPECT_EQ(read.end, ReadEnd::kFull);
  EXPECT_EQ(line.Read(64, 5000, 300).bytes, "456789");
}

// The master's end reads as EIO when the simulator holds the only slave descriptor, and as
// end of file with POLLHUP when another process holds one too; both are a hang-up.
TEST(DocktermLine, ReportsAHangUpAsSuchAndAtOnce) {
  for (bool other_slave_open : {false, true}) {
    SCOPED_TRACE(other_slave_open ? "other slave open" : "only slave");
    PtyPair pty;
    base::UniqueFd other;
    if (other_slave_open) other.reset(::open(pty.slave_path().c_str(), O_RDWR | O_NOCTTY));
    Line line = OpenOrDie(pty);
    std::thread pc([&pty] {
      std::this_thread::sleep_for(200ms);
      pty.CloseMaster();
    });
    auto start = Clock::now();
    ReadResult read = line.Read(64, 20000, 300);
    pc.join();
    EXPECT_EQ(read.end, ReadEnd::kHangup);
    EXPECT_LT(Clock::now() - start, 10s);
  }
}

}  // namespace
}  // namespace dockterm
