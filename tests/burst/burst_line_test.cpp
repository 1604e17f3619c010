// Burst receive end to end: the real program listens on the slave of a pseudo-terminal
// pair while the test sends raw bytes on the master, as a device in burst mode would.
#include <signal.h>
#include <termios.h>

#include <chrono>
#include <ostream>
#include <string>
#include <thread>

#include "burst_fixture.h"

namespace testing_support {
namespace {

using namespace std::chrono_literals;

std::string Data(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += static_cast<char>('A' + i % 26);
  return s;
}

// STX, 500 data bytes, ETX: the filter keeps only the data, without it all 502 bytes stay.
class FramedStream : public BurstTest, public ::testing::WithParamInterface<bool> {};

TEST_P(FramedStream, IsStoredInOneNumberedFile) {
  const bool filter = GetParam();
  Start(std::string("filterstxetx=") + (filter ? "1" : "0") + "\r\n");
  const std::string data = Data(500);
  line_.Write(kStx + data + kEtx);
  const std::string received = filter ? "RECEIVED 500 Bytes" : "RECEIVED 502 Bytes";
  ASSERT_TRUE(SeeOutput(received)) << Output();
  EXPECT_NE(Output().find("RECV FILE: " + StreamFile(1)), std::string::npos) << Output();
  EXPECT_NE(Output().find("DESTINATION: Local Call Files"), std::string::npos);
  EXPECT_EQ(ReadFile(StreamFile(1)), filter ? data : kStx + data + kEtx);
}

INSTANTIATE_TEST_SUITE_P(Filter, FramedStream, ::testing::Bool());

// An ETX that happens to end a chunk is held back; the next chunk within the gap shows it
// was data, and the final ETX of the stream is still dropped.
TEST_F(BurstTest, EtxThatEndsAChunkMidStreamIsStored) {
  Start(std::nullopt);
  line_.Write(kStx + "first" + kEtx);
  std::this_thread::sleep_for(kWithinTheGap);  // past the inter-character gap, within the stream
  line_.Write("second" + kEtx);
  ASSERT_TRUE(SeeOutput("RECEIVED 12 Bytes")) << Output();
  EXPECT_EQ(ReadFile(StreamFile(1)), "first" + kEtx + "second");
  EXPECT_FALSE(Exists(StreamFile(2)));
}

// A lone 0x00 is the device's ring mark: it starts no stream and takes no call number.
TEST_F(BurstTest, LoneZeroByteStartsNoStream) {
  Start(std::nullopt);
  line_.Write(std::string(1, '\0'));
  std::this_thread::sleep_for(kBeyondTheGap);
  line_.Write(kStx + "x" + kEtx);
  ASSERT_TRUE(SeeOutput("RECEIVED 1 Bytes")) << Output();
  EXPECT_EQ(ReadFile(StreamFile(1)), "x");
  EXPECT_EQ(Output().find("RECEIVED 1 Bytes"), Output().rfind("RECEIVED"));
}

// The stream gap's silence ends a stream; shorter pauses (beyond the inter-character gap) do
// not. The pauses keep wide margins around the gap for a loaded machine.
struct PauseCase {
  std::chrono::milliseconds pause;
  bool two_streams;
};

void PrintTo(const PauseCase& c, std::ostream* os) { *os << c.pause.count() << " ms"; }

class StreamPause : public BurstTest, public ::testing::WithParamInterface<PauseCase> {};

TEST_P(StreamPause, DecidesBetweenOneAndTwoFiles) {
  Start(std::nullopt);
  line_.Write("AAAA");
  std::this_thread::sleep_for(GetParam().pause);
  line_.Write("BBBBB");
  if (GetParam().two_streams) {
    ASSERT_TRUE(SeeOutput("RECEIVED 5 Bytes")) << Output();
    EXPECT_EQ(ReadFile(StreamFile(1)), "AAAA");
    EXPECT_EQ(ReadFile(StreamFile(2)), "BBBBB");
  } else {
    ASSERT_TRUE(SeeOutput("RECEIVED 9 Bytes")) << Output();
    EXPECT_EQ(ReadFile(StreamFile(1)), "AAAABBBBB");
    EXPECT_FALSE(Exists(StreamFile(2)));
  }
}

INSTANTIATE_TEST_SUITE_P(Pauses, StreamPause,
                         ::testing::Values(PauseCase{BurstTest::kBeyondTheGap, true},
                                           PauseCase{BurstTest::kWithinTheGap, false}),
                         [](const auto& info) {
                           return info.param.two_streams ? std::string("LongPause")
                                                         : std::string("ShortPause");
                         });

// Local Append: each stream goes to the end of the collecting file and its stream file goes.
class LocalAppend : public BurstTest, public ::testing::WithParamInterface<bool> {
 protected:
  TempDir elsewhere_;
};

TEST_P(LocalAppend, CollectsEveryStream) {
  const bool raw = GetParam();
  const std::string collecting = raw ? elsewhere_ / "all.dat" : home_ / "all.dat";
  Start(std::string("destination=1\r\nrawpathname=") + (raw ? "1" : "0") + "\r\n",
        "iptank=" + (raw ? collecting : std::string("all.dat")) + "\r\n");
  EXPECT_TRUE(SeeOutput("DESTINATION: " + collecting)) << Output();
  line_.Write(kStx + "AAAA" + kEtx);
  std::this_thread::sleep_for(kBeyondTheGap);
  line_.Write(kStx + "BBBBB" + kEtx);
  ASSERT_TRUE(Eventually([&] { return ReadFile(collecting) == "AAAABBBBB"; }, 15s))
      << ReadFile(collecting) << "\n"
      << Output();
  EXPECT_TRUE(SeeOutput("APPEND: " + collecting)) << Output();
  EXPECT_TRUE(Eventually([&] { return !Exists(StreamFile(2)); }));
  EXPECT_FALSE(Exists(StreamFile(1)));
  EXPECT_EQ(Exists(home_ / "all.dat"), !raw);
}

INSTANTIATE_TEST_SUITE_P(RawPathName, LocalAppend, ::testing::Bool());

// Without burst.ini: no parity, 8 data bits, one stop bit, local files, the filter on. The
// line starts out with odd parity and two stop bits, which the program must clear (a
// pseudo-terminal keeps PARODD and CSTOPB, though not CS7 and PARENB).
TEST_F(BurstTest, DefaultsWithoutBurstIni) {
  termios t;
  ASSERT_EQ(::tcgetattr(line_.master(), &t), 0);
  t.c_cflag |= PARODD | CSTOPB;
  ASSERT_EQ(::tcsetattr(line_.master(), TCSANOW, &t), 0);
  Start(std::nullopt);
  EXPECT_NE(Output().find("PARMS = 0,8,1"), std::string::npos) << Output();
  EXPECT_TRUE(SeeOutput("DESTINATION: Local Call Files")) << Output();
  EXPECT_TRUE(Eventually([this] {
    termios now;
    return ::tcgetattr(line_.master(), &now) == 0 && (now.c_cflag & (PARODD | CSTOPB)) == 0;
  }));
  line_.Write(kStx + "abc" + kEtx);
  ASSERT_TRUE(SeeOutput("RECEIVED 3 Bytes")) << Output();
  EXPECT_EQ(ReadFile(StreamFile(1)), "abc");
}

// The fixture's line is commdevice, the device of every port: the log names it, not the
// port number.
TEST_F(BurstTest, TheCommportLineNamesTheDevice) {
  Start(std::nullopt);
  const size_t at = Output().find("COMMPORT = ");
  ASSERT_NE(at, std::string::npos) << Output();
  EXPECT_EQ(Output().substr(at, Output().find_first_of("\r\n", at) - at),
            "COMMPORT = " + line_.slave_path())
      << Output();
}

TEST_F(BurstTest, LineSettingsComeFromBurstIni) {
  Start("parity=1\r\ndatabits=7\r\nstopbits=2\r\n");
  EXPECT_NE(Output().find("PARMS = 1,7,2"), std::string::npos) << Output();
  EXPECT_TRUE(Eventually([this] {
    termios now;
    return ::tcgetattr(line_.master(), &now) == 0 &&
           (now.c_cflag & (PARODD | CSTOPB)) == (PARODD | CSTOPB);
  }));
}

// After the call numbers wrap, a number may name a stream file that is still there. The old
// file moves aside to the first free ".N" name and the new stream gets the number's file.
class WrappedNumber : public BurstTest, public ::testing::WithParamInterface<bool> {};

TEST_P(WrappedNumber, KeepsTheOldStreamFile) {
  const bool first_aside_taken = GetParam();
  WriteFile(StreamFile(1), "old stream");
  if (first_aside_taken) WriteFile(StreamFile(1) + ".1", "older stream");
  WriteFile(home_ / "DRCALLNO.DAT", "1");
  Start(std::nullopt);
  line_.Write(kStx + "new" + kEtx);
  ASSERT_TRUE(SeeOutput("RECEIVED 3 Bytes")) << Output();
  const std::string aside = StreamFile(1) + (first_aside_taken ? ".2" : ".1");
  EXPECT_EQ(ReadFile(StreamFile(1)), "new");
  EXPECT_EQ(ReadFile(aside), "old stream");
  if (first_aside_taken) {
    EXPECT_EQ(ReadFile(StreamFile(1) + ".1"), "older stream");
  }
  EXPECT_NE(Output().find(aside), std::string::npos) << "the move is logged\n" << Output();
}

INSTANTIATE_TEST_SUITE_P(Aside, WrappedNumber, ::testing::Bool());

TEST_F(BurstTest, StopRequestEndsTheRun) {
  Start(std::nullopt);
  child_->Signal(SIGTERM);
  // The stop request ends the idle read (tests/serial/line_stop_test.cpp times it).
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(child_->Wait(15s), 0) << Output();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

// A stop that comes while a stream is arriving lets the stream run to its gap: a pause inside
// it (shorter than the stream gap) does not cut it, and it is stored whole before the end.
TEST_F(BurstTest, StopDuringAStreamStoresItWhole) {
  Start(std::nullopt);
  line_.Write("first");
  ASSERT_TRUE(SeeOutput("RECV FILE: ")) << Output();
  child_->Signal(SIGTERM);
  ASSERT_TRUE(SeeOutput("Ending[C]..")) << Output();
  std::this_thread::sleep_for(kWithinTheGap);  // past the inter-character gap, within the stream
  line_.Write("second");
  EXPECT_EQ(child_->Wait(15s), 0) << Output();
  EXPECT_NE(Output().find("RECEIVED 11 Bytes"), std::string::npos) << Output();
  EXPECT_EQ(ReadFile(StreamFile(1)), "firstsecond");
}

// An unplugged device: the stream so far is stored, and the run ends so that the worker can
// offer a restart, instead of reading endless silence.
TEST_F(BurstTest, HangUpEndsTheRun) {
  Start(std::nullopt);
  line_.Write("abc");
  std::this_thread::sleep_for(300ms);
  line_.CloseMaster();
  ASSERT_TRUE(SeeOutput("Restart Communications?")) << Output();
  EXPECT_NE(Output().find("COMM PORT LOST"), std::string::npos) << Output();
  EXPECT_EQ(ReadFile(StreamFile(1)), "abc");
}

TEST_F(BurstTest, PortThatCannotBeOpened) {
  WriteFile(home_ / "dockrun.ini",
            "[setup]\r\ncommport=1\r\nconnect=burst\r\ncommdevice=" + home_.path() + "none\r\n");
  child_ = std::make_unique<Child>(
      std::vector<std::string>{DockrunBinary(), "--headless", "--home=" + home_.path()});
  EXPECT_TRUE(SeeOutput("COMM OPEN FAILED")) << Output();
  EXPECT_TRUE(SeeOutput("Restart Communications?")) << Output();
}

// A burst line is a line too: the temporary files a killed run left in its directories (a
// rewrite of burst.ini, a replaced log archive) go at its start; a look-alike stays.
TEST_F(BurstTest, TemporaryFilesOfAKilledRunAreRemovedAtTheStart) {
  for (const char* name : {".burst.ini.tmp4711", ".dockrun.arc.part12"}) WriteFile(home_ / name, "x");
  WriteFile(home_ / ".notes.partial", "mine");
  Start(std::nullopt);
  EXPECT_TRUE(SeeOutput("Removed 2 unfinished temporary files")) << Output();
  EXPECT_FALSE(Exists(home_ / ".burst.ini.tmp4711"));
  EXPECT_FALSE(Exists(home_ / ".dockrun.arc.part12"));
  EXPECT_EQ(ReadFile(home_ / ".notes.partial"), "mine");
}

}  // namespace
}  // namespace testing_support
