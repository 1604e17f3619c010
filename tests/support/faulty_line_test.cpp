// The relay on real pseudo-terminals: the test opens both links as the program and the
// terminal would, and checks what arrives, when, and what an unplug looks like from the
// program's end.
#include "support/faulty_line.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "base/unique_fd.h"
#include "support/temp_dir.h"

using namespace std::chrono_literals;

namespace testing_support {
namespace {

using Clock = std::chrono::steady_clock;

// One end of the line as a program holds it.
class End {
 public:
  explicit End(const std::string& path)
      : fd_(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)) {
    EXPECT_TRUE(fd_) << path << ": " << std::strerror(errno);
  }
  void Write(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::write(fd_.get(), bytes.data() + done, bytes.size() - done);
      if (n > 0) {
        done += static_cast<size_t>(n);
        continue;
      }
      ASSERT_TRUE(n < 0 && errno == EAGAIN) << std::strerror(errno);
      pollfd p{fd_.get(), POLLOUT, 0};
      ::poll(&p, 1, 100);
    }
  }
  // Until len bytes, or gap after the last byte, or total; hung_up tells a hang-up.
  std::string Read(size_t len, std::chrono::milliseconds total, bool* hung_up = nullptr,
                   std::chrono::milliseconds gap = 500ms) {
    std::string out;
    auto deadline = Clock::now() + total;
    while (out.size() < len && Clock::now() < deadline) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      int wait = static_cast<int>(out.empty() ? left.count() : std::min(left, gap).count());
      pollfd p{fd_.get(), POLLIN, 0};
      if (::poll(&p, 1, wait) <= 0) break;
      char buf[4096];
      ssize_t n = ::read(fd_.get(), buf, std::min(sizeof buf, len - out.size()));
      if (n > 0) {
        out.append(buf, static_cast<size_t>(n));
        continue;
      }
      if (n < 0 && errno == EAGAIN) continue;
      if (hung_up) *hung_up = true;
      break;
    }
    return out;
  }
  int fd() const { return fd_.get(); }

 private:
  base::UniqueFd fd_;
};

std::string Random(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen());
  return s;
}

class FaultyLineTest : public ::testing::Test {
 protected:
  TempDir dir_;
  FaultyLine line_{dir_ / "pc", dir_ / "term", 42};
};

TEST_F(FaultyLineTest, CleanLineCarriesEveryByteBothWaysAtOnce) {
  End program(line_.program_path()), terminal(line_.terminal_path());
  // More than the pseudo-terminals buffer, so that the relay has to wait for the reader.
  const std::string up = Random(200000, 1), down = Random(150000, 2);
  std::string got_up, got_down;
  std::thread reader([&] { got_down = terminal.Read(down.size(), 30s); });
  std::thread writer([&] { program.Write(down); });
  terminal.Write(up);
  got_up = program.Read(up.size(), 30s);
  writer.join();
  reader.join();
  EXPECT_TRUE(got_up == up) << got_up.size() << "\n" << line_.Log(20);
  EXPECT_TRUE(got_down == down) << got_down.size() << "\n" << line_.Log(20);
  EXPECT_EQ(line_.counts(Toward::kProgram).bytes, 200000);
  EXPECT_EQ(line_.counts(Toward::kTerminal).bytes, 150000);
}

// Each fault alone, so that what arrives can be checked against the counts and the log.
TEST_F(FaultyLineTest, FaultsChangeOnlyTheirDirectionAndAreLogged) {
  End program(line_.program_path()), terminal(line_.terminal_path());
  const std::string data = Random(20000, 3);
  const struct {
    const char* name;
    LineFaults faults;
  } cases[] = {
      {"corrupt", {.corrupt = 0.02}},
      {"drop", {.drop = 0.02}},
      {"duplicate", {.duplicate = 0.02}},
  };
  for (const auto& c : cases) {
    line_.SetFaults(Toward::kProgram, c.faults);
    const FaultCounts before = line_.counts(Toward::kProgram);
    terminal.Write(data);
    std::string got = program.Read(data.size() * 2, 10s);
    const FaultCounts after = line_.counts(Toward::kProgram);
    const long corrupted = after.corrupted - before.corrupted;
    const long dropped = after.dropped - before.dropped;
    const long duplicated = after.duplicated - before.duplicated;
    EXPECT_EQ(static_cast<long>(got.size()),
              static_cast<long>(data.size()) - dropped + duplicated)
        << c.name;
    EXPECT_GT(corrupted + dropped + duplicated, 200) << c.name;  // some 400 of 20000
    if (corrupted > 0) {
      ASSERT_EQ(got.size(), data.size());
      long differ = 0;
      for (size_t i = 0; i < data.size(); ++i) differ += got[i] != data[i];
      EXPECT_EQ(differ, corrupted);
    }
    EXPECT_NE(line_.Log().find(std::string("to program byte")), std::string::npos);
    // The other direction stays clean meanwhile.
    program.Write("ping");
    EXPECT_EQ(terminal.Read(4, 5s), "ping") << c.name;
  }
  EXPECT_EQ(line_.counts(Toward::kTerminal).corrupted + line_.counts(Toward::kTerminal).dropped +
                line_.counts(Toward::kTerminal).duplicated,
            0);
}

TEST_F(FaultyLineTest, LosesTheAckThePlanNames) {
  End program(line_.program_path()), terminal(line_.terminal_path());
  line_.SetFaults(Toward::kProgram, {.lose_ack = 2});
  terminal.Write("\x06\x15\x06" "C\x06");
  EXPECT_EQ(program.Read(4, 5s), "\x06\x15" "C\x06");
  EXPECT_EQ(line_.counts(Toward::kProgram).acks_lost, 1);
  EXPECT_NE(line_.Log().find("0x06 ACK lost"), std::string::npos) << line_.Log();
}

// Lower bounds only: a loaded machine may be slower, never faster.
TEST_F(FaultyLineTest, DelayAndPaceHoldBytesBack) {
  End program(line_.program_path()), terminal(line_.terminal_path());
  line_.SetFaults(Toward::kTerminal, {.delay = 300ms});
  auto t0 = Clock::now();
  program.Write("x");
  EXPECT_EQ(terminal.Read(1, 5s), "x");
  EXPECT_GE(Clock::now() - t0, 290ms);

  // A second's worth of bytes at each rate (baud / 10 a second) takes a second on the wire:
  // at 115200 baud more bytes are due than one wake-up of the relay a millisecond can hand
  // out one by one.
  for (long baud : {9600L, 115200L}) {
    line_.SetFaults(Toward::kTerminal, {.baud = baud});
    const std::string data = Random(static_cast<size_t>(baud / 10), 4);
    t0 = Clock::now();
    program.Write(data);
    std::string got = terminal.Read(data.size(), 20s);
    auto took = Clock::now() - t0;
    EXPECT_TRUE(got == data) << baud;
    EXPECT_GE(took, 950ms) << baud;
    EXPECT_LT(took, 3s) << baud << ": the pace is far too slow";
  }
}

TEST_F(FaultyLineTest, BytesForAnEndNobodyHoldsAreLost) {
  End program(line_.program_path());
  program.Write("lost on the way");
  // The relay looks at an unheld end every few milliseconds; give it time to see the bytes.
  for (int i = 0; i < 200 && line_.counts(Toward::kTerminal).unheard < 15; ++i)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(line_.counts(Toward::kTerminal).unheard, 15);
  End terminal(line_.terminal_path());
  EXPECT_EQ(terminal.Read(64, 300ms), "") << "nothing is kept for a later holder";
  program.Write("heard");
  EXPECT_EQ(terminal.Read(5, 5s), "heard");
}

TEST_F(FaultyLineTest, InjectedBytesPassTheFaults) {
  End program(line_.program_path()), terminal(line_.terminal_path());
  line_.SetFaults(Toward::kTerminal, {.corrupt = 1.0});
  line_.Inject(Toward::kTerminal, "\r\nNO CARRIER\r\n");
  EXPECT_EQ(terminal.Read(14, 5s), "\r\nNO CARRIER\r\n");
  EXPECT_EQ(line_.counts(Toward::kTerminal).injected, 14);
}

// What the program sees: a hang-up on its open device, no device under the path for a while,
// then a new one under the same path that carries bytes again.
TEST_F(FaultyLineTest, UnplugHangsUpRemovesThePathAndPlugsInANewDevice) {
  auto program = std::make_unique<End>(line_.program_path());
  End terminal(line_.terminal_path());
  // Pulled once 1000 bytes from the terminal have come in.
  line_.Unplug(1500ms, Toward::kProgram, 1000);
  terminal.Write(Random(600, 5));
  EXPECT_EQ(program->Read(600, 5s).size(), 600u);
  EXPECT_EQ(line_.counts(Toward::kProgram).bytes, 600) << "not pulled yet";
  terminal.Write(Random(1000, 6));
  ASSERT_TRUE(line_.WaitForUnplugs(1, false, 5s));
  bool hung_up = false;
  program->Read(2000, 5s, &hung_up);
  EXPECT_TRUE(hung_up) << "the open device reports the hang-up";
  struct stat st;
  EXPECT_NE(::lstat(line_.program_path().c_str(), &st), 0) << "the path is gone";
  program.reset();

  ASSERT_TRUE(line_.WaitForUnplugs(1, true, 10s)) << line_.Log();
  // A new pair: its number may be the old one's, which the kernel has freed.
  EXPECT_EQ(std::filesystem::read_symlink(line_.program_path()).string().rfind("/dev/pts/", 0),
            0u);
  End again(line_.program_path());
  terminal.Write("back");
  EXPECT_EQ(again.Read(4, 5s), "back");
  again.Write("here");
  EXPECT_EQ(terminal.Read(4, 5s), "here");
  const std::string log = line_.Log();
  EXPECT_NE(log.find("unplugged"), std::string::npos) << log;
  EXPECT_NE(log.find("plugged in again"), std::string::npos) << log;
}

TEST(FaultyLine, RemovesItsLinksWhenItEnds) {
  TempDir dir;
  {
    FaultyLine line(dir / "pc", dir / "term", 1);
    EXPECT_TRUE(Exists(dir / "pc"));
    EXPECT_TRUE(Exists(dir / "term"));
  }
  EXPECT_FALSE(Exists(dir / "pc"));
  EXPECT_FALSE(Exists(dir / "term"));
}

}  // namespace
}  // namespace testing_support
