// comm_read on a pseudo-terminal, in the normal and the per-byte mode: when a read ends,
// what it returns, and what a lost line does.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "serial/comm.h"
#include "serial_test_support.h"

using serial_test::Clock;
using serial_test::ElapsedMs;
using testing_support::PtyPair;

namespace {

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Takes exactly n bytes, zeros included, so Got(buf, 7) can also check the byte after a six-byte
// read. n must lie between 0 and the size of buf.
std::string Got(const std::vector<uint8_t>& buf, int n) {
  return std::string(buf.begin(), buf.begin() + n);
}

// The mode is the parameter: every test runs once per mode, each as a test of its own.
class CommRead : public ::testing::TestWithParam<bool> {
 protected:
  // The check here is an EXPECT because ASSERT returns without a value and cannot be used in a
  // function that returns one. A failed open therefore still comes back, and each caller has to
  // repeat ASSERT_TRUE(h) before it dereferences the handle.
  serial::CommHandle Open(PtyPair& pty, int interchardelay) {
    serial::CommHandle h =
        serial::comm_open(1, 57600, serial::kKindDirect, serial_test::PtyOptions(pty, interchardelay, GetParam()));
    EXPECT_TRUE(h);
    return h;
  }
};

INSTANTIATE_TEST_SUITE_P(Modes, CommRead, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "PerByte" : "Normal";
                         });

TEST_P(CommRead, SilenceReturnsZeroAfterTheTimeoutWithTheBufferZeroed) {
  PtyPair pty;
  serial::CommHandle h = Open(pty, 30);
  ASSERT_TRUE(h);
  // The 0xAA fill makes sure that zeros found later were written by comm_read and were not there
  // before.
  std::vector<uint8_t> buf(129, 0xAA);
  auto start = Clock::now();
  int n = serial::comm_read(*h, buf.data(), 128, 1500, serial::kNoBlockHint);
  long ms = ElapsedMs(start);
  EXPECT_EQ(n, 0);
  // The 30 ms interchardelay must not apply before the first byte. If it did, the read would end
  // after about 30 ms instead of the full 1500.
  EXPECT_GE(ms, 1400);
  EXPECT_LT(ms, 4500);
  EXPECT_TRUE(std::all_of(buf.begin(), buf.begin() + 128, [](uint8_t b) { return b == 0; }));
  EXPECT_FALSE(h->lost());
}

TEST_P(CommRead, BytesThenSilenceEndAfterTheGap) {
  PtyPair pty;
  serial::CommHandle h = Open(pty, 300);
  ASSERT_TRUE(h);
  pty.Write("ABCDEF");
  std::vector<uint8_t> buf(129, 0xAA);
  auto start = Clock::now();
  int n = serial::comm_read(*h, buf.data(), 128, 5000, serial::kNoBlockHint);
  long ms = ElapsedMs(start);
  EXPECT_EQ(n, 6);
  // Seven bytes are compared after a read of six: the seventh must be the zero that follows the
  // data.
  EXPECT_EQ(Got(buf, 7), std::string("ABCDEF") + '\0');
  EXPECT_TRUE(std::all_of(buf.begin() + 6, buf.begin() + 128, [](uint8_t b) { return b == 0; }));
  // The bounds tell the two timers apart: at least about one 300 ms gap has passed, but the 5000
  // ms time-out was not waited for.
  EXPECT_GE(ms, 280);
  EXPECT_LT(ms, 2500);
}

TEST_P(CommRead, AShortPauseDoesNotEndTheReadALongOneDoes) {
  struct Case {
    int pause_ms;
    std::string first_read;
  };
  // With a gap of 300 ms, a pause of 100 keeps the read open and both pieces arrive together. A
  // pause of 900 outlasts the gap, so the read returns "abc" before "def" is written.
  const Case cases[] = {{100, "abcdef"}, {900, "abc"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pause_ms);
    PtyPair pty;
    serial::CommHandle h = Open(pty, 300);
    ASSERT_TRUE(h);
    std::thread writer([&] {
      pty.Write("abc");
      SleepMs(c.pause_ms);
      pty.Write("def");
    });
    std::vector<uint8_t> buf(129);
    int n = serial::comm_read(*h, buf.data(), 128, 5000, serial::kNoBlockHint);
    // In the 900 ms case the read returns while the writer still sleeps. The join keeps pty and c
    // alive until the second write is over.
    writer.join();
    EXPECT_EQ(Got(buf, n), c.first_read);
  }
}

TEST_P(CommRead, BlockHintAndLengthEndTheReadWithoutWaitingForTheGap) {
  // The sizes are 3 + 130 = 133, 3 + 129 = 132 and 3 + 1026 = 1029 bytes. They match the wanted
  // counts below, so the "XYZ" sent after a block must stay unread.
  const std::string soh_block = serial_test::Bytes({0x01, 0x01, 0xFE}) + std::string(130, 'd');
  const std::string soh_sum_block = serial_test::Bytes({0x01, 0x01, 0xFE}) + std::string(129, 's');
  const std::string stx_block = serial_test::Bytes({0x02, 0x01, 0xFE}) + std::string(1026, 'k');
  struct Case {
    const char* name;
    std::string sent;
    int len;
    int extra;
    int want;
  };
  // For a block led by 0x01 the wanted count is 132 + extra: 133 with extra 1 and 132 with extra
  // 0. With kNoBlockHint the same bytes are plain data, and all 133 + 3 = 136 are taken.
  const Case cases[] = {
      {"CRC block of 128 in a read of 1029", soh_block + "XYZ", 1029, 1, 133},
      {"checksum block of 128 in a read of 1028", soh_sum_block + "XYZ", 1028, 0, 132},
      {"block of 1024 is read to the end", stx_block + "XYZ", 1029, 1, 1029},
      {"plain read ignores SOH", soh_block + "XYZ", 136, serial::kNoBlockHint, 136},
      {"one byte is never lengthened", "\x01XYZ", 1, 1, 1},
      {"exactly len bytes", "0123456789XYZ", 10, serial::kNoBlockHint, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PtyPair pty;
    // A read ended by the gap would take two seconds.
    serial::CommHandle h = Open(pty, 2000);
    ASSERT_TRUE(h);
    pty.Write(c.sent);
    // The additional byte leaves room for the zero at buf[n], which is written even when n equals
    // len.
    std::vector<uint8_t> buf(static_cast<size_t>(c.len) + 1, 0xAA);
    auto start = Clock::now();
    int n = serial::comm_read(*h, buf.data(), c.len, 5000, c.extra);
    EXPECT_LT(ElapsedMs(start), 1500);
    // This has to be an ASSERT, because n is used below as a length and as an index.
    ASSERT_EQ(n, c.want);
    EXPECT_EQ(Got(buf, n), c.sent.substr(0, static_cast<size_t>(n)));
    EXPECT_EQ(buf[static_cast<size_t>(n)], 0);
    // What follows the block is still there for the next read.
    std::string rest = c.sent.substr(static_cast<size_t>(n));
    std::vector<uint8_t> next(rest.size() + 1);
    // In the plain read of 136 nothing is left over, so this call asks for 0 bytes and must return
    // 0.
    int m = serial::comm_read(*h, next.data(), static_cast<int>(rest.size()), 1000,
                              serial::kNoBlockHint);
    EXPECT_EQ(Got(next, m), rest);
  }
}

TEST_P(CommRead, HangUpEndsTheReadAndMarksTheLineLost) {
  PtyPair pty;
  serial::CommHandle h = Open(pty, 30);
  ASSERT_TRUE(h);
  std::thread unplug([&] {
    SleepMs(200);
    pty.CloseMaster();
  });
  std::vector<uint8_t> buf(129, 0xAA);
  auto start = Clock::now();
  int n = serial::comm_read(*h, buf.data(), 128, 5000, serial::kNoBlockHint);
  long ms = ElapsedMs(start);
  unplug.join();
  EXPECT_EQ(n, 0);
  // The line goes away after 200 ms. Ending below 2000 shows that the hang-up ended the read, not
  // the 5000 ms time-out.
  EXPECT_LT(ms, 2000);
  EXPECT_TRUE(h->lost());
  EXPECT_TRUE(std::all_of(buf.begin(), buf.begin() + 128, [](uint8_t b) { return b == 0; }));

  // Once lost, every read answers at once: callers loop on comm_read and must not spin.
  start = Clock::now();
  // Three reads that waited for their time-out would take 15 seconds.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(serial::comm_read(*h, buf.data(), 128, 5000, 1), 0);
  EXPECT_LT(ElapsedMs(start), 300);
}

TEST(CommWrite, WritesTheWholeBuffer) {
  PtyPair pty;
  serial::CommHandle h = serial::comm_open(1, 115200, serial::kKindDirect, serial_test::PtyOptions(pty));
  ASSERT_TRUE(h);
  // Far more than the pseudo-terminal buffers, so the write must wait for the reader.
  std::string data(200000, '\0');
  // The period of 253 does not divide the usual power-of-two chunk sizes, so a lost or repeated
  // chunk shifts the pattern: 4096 % 253 is 48. The values also include control characters, which
  // a terminal that is not raw would alter.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i % 253);
  std::string got;
  // The reader must be running before comm_write starts, since the write cannot finish until
  // someone drains the line.
  std::thread reader([&] { got = pty.Read(data.size(), std::chrono::seconds(20)); });
  int n = serial::comm_write(*h, reinterpret_cast<const uint8_t*>(data.data()),
                             static_cast<int>(data.size()));
  reader.join();
  EXPECT_EQ(n, static_cast<int>(data.size()));
  EXPECT_TRUE(got == data);
  EXPECT_FALSE(h->lost());
}

TEST(CommWrite, WriteToAHungUpLineMarksItLost) {
  PtyPair pty;
  serial::CommHandle h = serial::comm_open(1, 57600, serial::kKindDirect, serial_test::PtyOptions(pty));
  ASSERT_TRUE(h);
  pty.CloseMaster();
  const uint8_t data[] = "hello";
  EXPECT_LT(serial::comm_write(*h, data, 5), 5);
  EXPECT_TRUE(h->lost());
}

// Per-byte mode on a modem line: inside an XMODEM read the gap grows to five seconds from
// the second byte on; a plain read and the first byte keep interchardelay. A read that spans
// the pause is filled to its length after it, so that it ends there and not five seconds on.
struct ModemCase {
  const char* name;
  bool modemline;
  int extra;
  std::vector<std::string> pieces;  // written with a 1000 ms pause between them
  std::string want;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name instead of
// the raw bytes of the struct.
void PrintTo(const ModemCase& c, std::ostream* os) { *os << c.name; }

class PerByteModemLine : public ::testing::TestWithParam<ModemCase> {};

INSTANTIATE_TEST_SUITE_P(
    Cases, PerByteModemLine,
    ::testing::Values(ModemCase{"BlockReadSpansThePause", true, 1,
                                {"AB", "C" + std::string(1026, 'x')},
                                "ABC" + std::string(1026, 'x')},
                      ModemCase{"PlainReadEndsAtThePause", true, serial::kNoBlockHint, {"AB", "C"}, "AB"},
                      ModemCase{"FirstByteKeepsTheShortGap", true, 1, {"A", "B"}, "A"},
                      ModemCase{"DirectLineEndsAtThePause", false, 1, {"AB", "C"}, "AB"}),
    [](const ::testing::TestParamInfo<ModemCase>& info) { return std::string(info.param.name); });

TEST_P(PerByteModemLine, GapRule) {
  const ModemCase& c = GetParam();
  PtyPair pty;
  serial::LineOptions options = serial_test::PtyOptions(pty, 200, true);
  options.modemline = c.modemline;
  serial::CommHandle h = serial::comm_open(1, 57600, serial::kKindDirect, options);
  ASSERT_TRUE(h);
  std::thread writer([&] {
    for (size_t i = 0; i < c.pieces.size(); ++i) {
      if (i > 0) SleepMs(1000);
      pty.Write(c.pieces[i]);
    }
  });
  std::vector<uint8_t> buf(1030);
  int n = serial::comm_read(*h, buf.data(), 1029, 5000, c.extra);
  // Where the read ends at the pause, the last piece is written only afterwards, so pty must stay
  // open until the writer is done.
  writer.join();
  EXPECT_EQ(Got(buf, n), c.want);
}

}  // namespace
