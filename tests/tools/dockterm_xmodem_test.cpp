// The simulator's XMODEM code: the block format, and both halves of the protocol against a
// fake PC on a pseudo-terminal, step by step, which is where the fault plan and the recovery
// paths can be seen byte for byte. The program tests pit the same code against lrzsz.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "base/unique_fd.h"
#include "dockterm/packet.h"
#include "dockterm/xmodem.h"
#include "support/pty.h"
#include "support/temp_dir.h"

using namespace std::chrono_literals;
using namespace std::string_literals;
using testing_support::PtyPair;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;
using testing_support::Pattern;

namespace dockterm {
namespace {

const std::string kAckByte = "\x06";
const std::string kNakByte = "\x15";
const std::string kCanByte = "\x18";
const std::string kEotByte = "\x04";

// Bytes that differ block to block and never repeat within 256, so that a block sent in the
// wrong place or twice shows.
size_t RoundUp(size_t n, size_t to) { return (n + to - 1) / to * to; }

TEST(DocktermXmodem, ComputesTheStandardCheckValues) {
  // The check value of CRC-16/XMODEM, as catalogued for the algorithm.
  EXPECT_EQ(Crc16("123456789"), 0x31C3);
  EXPECT_EQ(Crc16(""), 0x0000);
  EXPECT_EQ(Crc16("A"), 0x58E5);
}

TEST(DocktermXmodem, BuildsBlocksWithHeaderPaddingAndCheck) {
  std::string block = BuildBlock(1, "123456789", kSmallBlock, Check::kCrc);
  ASSERT_EQ(block.size(), 133u);
  EXPECT_EQ(block.substr(0, 12),
            "\x01\x01\xFE"
            "123456789"s);
  EXPECT_EQ(block.substr(12, 119), std::string(119, '\0'));
  // The CRC covers the padding too: over 128 bytes, not over "123456789".
  uint16_t crc = Crc16(block.substr(3, 128));
  EXPECT_NE(crc, 0x31C3);
  EXPECT_EQ(static_cast<unsigned char>(block[131]), crc >> 8);
  EXPECT_EQ(static_cast<unsigned char>(block[132]), crc & 0xFF);

  std::string summed = BuildBlock(255, "\xF0\x20"s, kSmallBlock, Check::kSum);
  ASSERT_EQ(summed.size(), 132u);
  EXPECT_EQ(summed.substr(0, 3), "\x01\xFF\x00"s);
  EXPECT_EQ(static_cast<unsigned char>(summed[131]), 0x10);  // 0xF0 + 0x20, wrapped

  std::string large = BuildBlock(0, Pattern(1000), kLargeBlock, Check::kCrc);
  ASSERT_EQ(large.size(), 1029u);
  EXPECT_EQ(large.substr(0, 3), "\x02\x00\xFF"s);
  EXPECT_EQ(large.substr(3, 1000), Pattern(1000));
  EXPECT_EQ(large.substr(1003, 24), std::string(24, '\0'));
}

TEST(DocktermXmodem, ParsesGoodBlocksAndNamesWhatIsWrongWithBadOnes) {
  const std::string data = Pattern(128);
  for (Check check : {Check::kCrc, Check::kSum}) {
    SCOPED_TRACE(check == Check::kCrc ? "crc" : "sum");
    const std::string good = BuildBlock(7, data, kSmallBlock, check);
    Block block;
    ASSERT_EQ(ParseBlock(good, check, &block), BlockError::kNone);
    EXPECT_EQ(block.number, 7);
    EXPECT_EQ(block.data, data);
    EXPECT_EQ(BlockLength(good[0], check), good.size());

    auto changed = [&](size_t at, char to) {
      std::string s = good;
      s[at] = to;
      return s;
    };
    const std::pair<std::string, BlockError> bad[] = {
        {good.substr(0, good.size() - 1), BlockError::kLength},
        {good + "x", BlockError::kLength},
        {changed(0, 0x04), BlockError::kLength},
        {changed(2, static_cast<char>(0xF7)), BlockError::kComplement},
        {changed(3, static_cast<char>(data[0] ^ 0x01)), BlockError::kCheck},
        {changed(good.size() - 1, static_cast<char>(good.back() ^ 0x80)), BlockError::kCheck},
        {"", BlockError::kLength},
    };
    for (const auto& [bytes, error] : bad) {
      EXPECT_EQ(ParseBlock(bytes, check, &block), error) << bytes.size();
    }
  }
  // A block of one check kind read as the other has the wrong length.
  Block block;
  EXPECT_EQ(ParseBlock(BuildBlock(1, "x", kSmallBlock, Check::kSum), Check::kCrc, &block),
            BlockError::kLength);
}

TEST(DocktermXmodem, NamesTheModes) {
  for (XmodemMode mode : {XmodemMode::kCrc1k, XmodemMode::kCrc128, XmodemMode::kChecksum}) {
    XmodemMode parsed = XmodemMode::kCrc1k;
    ASSERT_TRUE(ParseMode(ModeName(mode), &parsed)) << ModeName(mode);
    EXPECT_EQ(parsed, mode);
  }
  XmodemMode parsed = XmodemMode::kCrc128;
  EXPECT_FALSE(ParseMode("crc", &parsed));
  EXPECT_FALSE(ParseMode("CRC1K", &parsed));
  EXPECT_EQ(parsed, XmodemMode::kCrc128);
}

// The simulator's Line on the slave, the fake PC on the master, and the function under test
// on a thread of its own. Closing the master first on the way out makes a transfer that a
// failed assertion left half-way end at once, with a hang-up.
class Conversation {
 public:
  Conversation() {
    std::string error;
    std::optional<Line> line = Line::Open(pty_.slave_path(), 57600, &error);
    EXPECT_TRUE(line) << error;
    if (line) line_.emplace(std::move(*line));
  }
  ~Conversation() {
    if (result_.valid()) {
      pty_.CloseMaster();
      result_.wait();
    }
  }
  bool ready() const { return line_.has_value(); }
  void Start(std::function<TransferResult(Line&)> run) {
    result_ = std::async(std::launch::async, [this, run] { return run(*line_); });
  }
  bool Done() { return result_.wait_for(0s) == std::future_status::ready; }
  TransferResult Result() {
    EXPECT_EQ(result_.wait_for(30s), std::future_status::ready);
    return result_.get();
  }

  void Write(const std::string& bytes) { pty_.Write(bytes); }
  std::string Read(size_t n, std::chrono::milliseconds total = 10s) {
    return pty_.Read(n, total, 1s);
  }

 private:
  PtyPair pty_;
  std::optional<Line> line_;
  std::future<TransferResult> result_;
};

// A file for the sender to read.
class Source {
 public:
  explicit Source(const std::string& data) {
    WriteFile(dir_ / "data", data);
    fd_.reset(::open((dir_ / "data").c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_TRUE(fd_);
  }
  int fd() const { return fd_.get(); }

 private:
  TempDir dir_;
  base::UniqueFd fd_;
};

// The PC's receiver, written out step by step. It sends the start bytes, then reads what
// comes and notes each item: "3/128" a good block with number 3 and 128 data bytes, "3/128!"
// a bad one, "EOT", "CAN". It ACKs good blocks and NAKs bad ones unless the plan says
// otherwise: answers[i] overrides the answer to the i-th item ('A' ACK, 'N' NAK, 'C' CAN,
// '.' the usual one). New blocks are stored; a repeat must equal the block before.
struct FakeReceiver {
  std::string start = "C";
  std::string answers;

  std::string transcript;
  std::string stored;

  void Run(Conversation& c) {
    // All but the last start byte must go unanswered (checksum mode ignores "C").
    for (size_t i = 0; i + 1 < start.size(); ++i) {
      c.Write(start.substr(i, 1));
      EXPECT_EQ(c.Read(1, 500ms), "") << "start byte " << i << " was answered";
    }
    c.Write(start.substr(start.size() - 1));
    const Check check = start.back() == 'C' ? Check::kCrc : Check::kSum;
    std::string previous;
    unsigned char expected = 1;
    auto give_up = std::chrono::steady_clock::now() + 20s;
    for (size_t item = 0; std::chrono::steady_clock::now() < give_up;) {
      std::string lead = c.Read(1, 200ms);
      if (lead.empty()) {
        if (c.Done()) return;  // the sender has given up
        continue;
      }
      std::string seen;
      bool good = false;
      auto b = static_cast<unsigned char>(lead[0]);
      if (b == kEot) {
        seen = "EOT";
        good = true;
      } else if (b == kCan) {
        seen = "CAN";
      } else if (BlockLength(b, check) == 0) {
        seen = "garbage";
      } else {
        std::string bytes = lead + c.Read(BlockLength(b, check) - 1);
        Block block;
        good = ParseBlock(bytes, check, &block) == BlockError::kNone;
        seen = std::to_string(static_cast<unsigned char>(bytes[1])) + "/" +
               std::to_string(bytes.size() - 3 - (check == Check::kCrc ? 2 : 1));
        if (!good) {
          seen += "!";
        } else if (block.number == expected) {
          stored.append(block.data);
          previous = bytes;
          expected = static_cast<unsigned char>(expected + 1);
        } else {
          EXPECT_EQ(bytes, previous) << "a repeated block must be the same bytes";
        }
      }
      transcript += (transcript.empty() ? "" : " ") + seen;
      if (b == kCan) continue;  // no answer to CAN; the second one ends it
      char plan = item < answers.size() ? answers[item] : '.';
      ++item;
      std::string answer = plan == 'A'   ? kAckByte
                           : plan == 'N' ? kNakByte
                           : plan == 'C' ? kCanByte
                           : good        ? kAckByte
                                         : kNakByte;
      c.Write(answer);
      if (b == kEot && answer == kAckByte) return;
    }
  }
};

std::string Blocks(int first, int last, int size) {
  std::string s;
  for (int n = first; n <= last; ++n) {
    if (!s.empty()) s += ' ';
    s += std::to_string(n & 0xFF) + "/" + std::to_string(size);
  }
  return s;
}

struct SendCase {
  const char* name;
  XmodemMode mode;
  FaultPlan faults;
  size_t size;
  std::string start;    // the fake's start bytes
  std::string answers;  // the fake's answer overrides
  std::string transcript;
  Outcome outcome;
  long blocks;  // as reported
};

// Runs the simulator's sender against the fake receiver for one case, and checks the
// transcript and the outcome every case has.
void RunSendCase(const SendCase& c, const std::string& data, FakeReceiver& pc,
                 TransferResult& result) {
  // Declared before the conversation, whose end waits for a sender that may still read them.
  Source source(data);
  XmodemSettings settings{c.mode, c.faults, {}};
  Conversation conversation;
  ASSERT_TRUE(conversation.ready());
  conversation.Start(
      [&](Line& line) { return XmodemSend(line, source.fd(), data.size(), settings, nullptr); });
  pc.start = c.start;
  pc.answers = c.answers;
  pc.Run(conversation);
  result = conversation.Result();
  EXPECT_EQ(pc.transcript, c.transcript);
  EXPECT_EQ(result.outcome, c.outcome) << result.reason;
}

TEST(DocktermXmodem, SendsBlocksAsTheModeAndTheStartByteSay) {
  const SendCase cases[] = {
      {"1k blocks, 128-byte tail",
       XmodemMode::kCrc1k,
       {},
       3000,
       "C",
       "",
       Blocks(1, 2, 1024) + " " + Blocks(3, 10, 128) + " EOT",
       Outcome::kOk,
       10},
      {"exactly 1k", XmodemMode::kCrc1k, {}, 1024, "C", "", "1/1024 EOT", Outcome::kOk, 1},
      {"small file in 1k mode",
       XmodemMode::kCrc1k,
       {},
       129,
       "C",
       "",
       "1/128 2/128 EOT",
       Outcome::kOk,
       2},
      {"128-byte blocks",
       XmodemMode::kCrc128,
       {},
       300,
       "C",
       "",
       "1/128 2/128 3/128 EOT",
       Outcome::kOk,
       3},
      {"NAK start means checksum",
       XmodemMode::kCrc1k,
       {},
       1100,
       "\x15",
       "",
       Blocks(1, 9, 128) + " EOT",
       Outcome::kOk,
       9},
      {"checksum mode leaves C unanswered",
       XmodemMode::kChecksum,
       {},
       200,
       "CCC\x15",
       "",
       "1/128 2/128 EOT",
       Outcome::kOk,
       2},
      {"empty file", XmodemMode::kCrc1k, {}, 0, "C", "", "EOT", Outcome::kOk, 0},
      {"block numbers wrap",
       XmodemMode::kCrc128,
       {},
       300 * 128,
       "C",
       "",
       Blocks(1, 300, 128) + " EOT",
       Outcome::kOk,
       300},
      {"resends a NAKed block",
       XmodemMode::kCrc128,
       {},
       200,
       "C",
       ".N",
       "1/128 2/128 2/128 EOT",
       Outcome::kOk,
       2},
      {"resends a NAKed EOT",
       XmodemMode::kCrc128,
       {},
       100,
       "C",
       ".N",
       "1/128 EOT EOT",
       Outcome::kOk,
       1},
      {"the PC cancels",
       XmodemMode::kCrc128,
       {},
       300,
       "C",
       ".C",
       "1/128 2/128",
       Outcome::kFailed,
       0},
      {"too many NAKs",
       XmodemMode::kCrc128,
       {},
       100,
       "C",
       "NNNNNNNNNN",
       "1/128 1/128 1/128 1/128 1/128 1/128 1/128 1/128 1/128 1/128",
       Outcome::kFailed,
       0},
  };
  for (const SendCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string data = Pattern(c.size);
    FakeReceiver pc;
    TransferResult result;
    ASSERT_NO_FATAL_FAILURE(RunSendCase(c, data, pc, result));
    if (c.outcome == Outcome::kOk) {
      EXPECT_EQ(result.blocks, c.blocks);
      // Whatever the block sizes, the data arrives whole, padded with zeros to the last block.
      EXPECT_EQ(pc.stored.substr(0, data.size()), data);
      EXPECT_EQ(pc.stored.substr(data.size()), std::string(pc.stored.size() - data.size(), '\0'));
      EXPECT_EQ(pc.stored.size(), RoundUp(data.size(), 128));
      EXPECT_EQ(result.check, c.start.back() == 'C' ? Check::kCrc : Check::kSum);
    }
  }
}

FaultPlan Repeat(long n) {
  FaultPlan f;
  f.repeat_block = n;
  return f;
}
FaultPlan Corrupt(long n) {
  FaultPlan f;
  f.corrupt_block = n;
  return f;
}
FaultPlan CancelAfter(long n) {
  FaultPlan f;
  f.cancel_after = n;
  return f;
}

// What the PC's receiver must cope with, seen from its side.
TEST(DocktermXmodem, MakesTheFaultsOfTheFaultPlan) {
  FaultPlan both = Corrupt(2);
  both.repeat_block = 2;
  const SendCase cases[] = {
      {"repeat", XmodemMode::kCrc128, Repeat(2), 400, "C", "", "1/128 2/128 2/128 3/128 4/128 EOT",
       Outcome::kOk, 4},
      {"repeat in checksum mode", XmodemMode::kChecksum, Repeat(1), 200, "\x15", "",
       "1/128 1/128 2/128 EOT", Outcome::kOk, 2},
      {"corrupt", XmodemMode::kCrc1k, Corrupt(2), 3000, "C", "",
       "1/1024 2/1024! 2/1024 " + Blocks(3, 10, 128) + " EOT", Outcome::kOk, 10},
      {"corrupt in checksum mode", XmodemMode::kChecksum, Corrupt(1), 200, "C\x15", "",
       "1/128! 1/128 2/128 EOT", Outcome::kOk, 2},
      {"corrupt and repeat one block", XmodemMode::kCrc128, both, 300, "C", "",
       "1/128 2/128! 2/128 2/128 3/128 EOT", Outcome::kOk, 3},
      {"cancel after 2", XmodemMode::kCrc128, CancelAfter(2), 500, "C", "", "1/128 2/128 CAN CAN",
       Outcome::kFailed, 0},
      {"cancel before the first block", XmodemMode::kCrc128, CancelAfter(0), 500, "C", "",
       "CAN CAN", Outcome::kFailed, 0},
      {"cancel past the last block replaces the EOT", XmodemMode::kCrc128, CancelAfter(99), 200,
       "C", "", "1/128 2/128 CAN CAN", Outcome::kFailed, 0},
      {"faults past the last block do nothing", XmodemMode::kCrc128, Repeat(9), 200, "C", "",
       "1/128 2/128 EOT", Outcome::kOk, 2},
  };
  for (const SendCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string data = Pattern(c.size);
    FakeReceiver pc;
    TransferResult result;
    ASSERT_NO_FATAL_FAILURE(RunSendCase(c, data, pc, result));
    if (c.outcome == Outcome::kOk) {
      EXPECT_EQ(result.blocks, c.blocks);
      EXPECT_EQ(pc.stored.substr(0, data.size()), data);
    } else {
      EXPECT_NE(result.reason.find("fault plan"), std::string::npos) << result.reason;
    }
  }
}

TEST(DocktermXmodem, FallsSilentAfterTheBlockTheFaultPlanNames) {
  const std::string data = Pattern(300);
  Source source(data);
  XmodemSettings settings;
  settings.mode = XmodemMode::kCrc128;
  settings.faults.silent_after = 1;
  Conversation conversation;
  ASSERT_TRUE(conversation.ready());
  auto start = std::chrono::steady_clock::now();
  conversation.Start(
      [&](Line& line) { return XmodemSend(line, source.fd(), data.size(), settings, nullptr); });
  conversation.Write("C");
  std::string block = conversation.Read(133);
  EXPECT_EQ(block, BuildBlock(1, data.substr(0, 128), kSmallBlock, Check::kCrc));
  conversation.Write(kAckByte);
  // A NAK would make any sender that is still there resend: this one must stay quiet.
  conversation.Write(kNakByte);
  EXPECT_EQ(conversation.Read(1, 2500ms), "");
  TransferResult result = conversation.Result();
  EXPECT_GE(std::chrono::steady_clock::now() - start, 2900ms);
  EXPECT_EQ(result.outcome, Outcome::kNoReply);
  EXPECT_NE(result.reason.find("silent after block 1"), std::string::npos) << result.reason;
}

// One step of the PC as a sender: bytes it sends, then the answer it expects to read.
struct PcStep {
  std::string send;
  std::string expect;
};

struct ReceiveCase {
  const char* name;
  XmodemMode mode;
  uint64_t size;  // as the reply announced it
  std::vector<PcStep> steps;
  Outcome outcome;
  std::string file;  // what the receiver wrote
};

TEST(DocktermXmodem, ReceivesBlocksAndRecoversFromTheSendersFaults) {
  const std::string a = Pattern(1024);
  const std::string b = Pattern(2048).substr(1024);
  auto crc = [](unsigned char n, const std::string& data, size_t size) {
    return BuildBlock(n, data, size, Check::kCrc);
  };
  auto spoiled = [](std::string block) {
    block[10] = static_cast<char>(block[10] ^ 0x40);
    return block;
  };
  const std::string s128 = a.substr(0, 128), t128 = a.substr(128, 128);
  const ReceiveCase cases[] = {
      {"1k and 128 blocks, cut to the size",
       XmodemMode::kCrc1k,
       1100,
       {{crc(1, a, 1024), kAckByte},
        {crc(2, b.substr(0, 76), 128), kAckByte},
        {kEotByte, kAckByte}},
       Outcome::kOk,
       a + b.substr(0, 76)},
      {"crc128 takes 1k blocks too",
       XmodemMode::kCrc128,
       1024,
       {{crc(1, a, 1024), kAckByte}, {kEotByte, kAckByte}},
       Outcome::kOk,
       a},
      {"checksum",
       XmodemMode::kChecksum,
       256,
       {{BuildBlock(1, s128, 128, Check::kSum), kAckByte},
        {BuildBlock(2, t128, 128, Check::kSum), kAckByte},
        {kEotByte, kAckByte}},
       Outcome::kOk,
       s128 + t128},
      {"a repeated block is ACKed and not stored again",
       XmodemMode::kCrc1k,
       256,
       {{crc(1, s128, 128), kAckByte},
        {crc(1, s128, 128), kAckByte},
        {crc(2, t128, 128), kAckByte},
        {kEotByte, kAckByte}},
       Outcome::kOk,
       s128 + t128},
      {"a bad block is NAKed and its resend taken",
       XmodemMode::kCrc1k,
       128,
       {{spoiled(crc(1, s128, 128)), kNakByte},
        {crc(1, s128, 128), kAckByte},
        {kEotByte, kAckByte}},
       Outcome::kOk,
       s128},
      {"noise before the first block",
       XmodemMode::kCrc1k,
       128,
       {{"\x7F", "C"}, {crc(1, s128, 128), kAckByte}, {kEotByte, kAckByte}},
       Outcome::kOk,
       s128},
      {"empty file", XmodemMode::kCrc1k, 0, {{kEotByte, kAckByte}}, Outcome::kOk, ""},
      {"the PC cancels",
       XmodemMode::kCrc1k,
       256,
       {{crc(1, s128, 128), kAckByte}, {"\x18\x18", ""}},
       Outcome::kFailed,
       ""},
      {"a block out of sequence",
       XmodemMode::kCrc1k,
       512,
       {{crc(1, s128, 128), kAckByte}, {crc(3, s128, 128), "\x18\x18"}},
       Outcome::kFailed,
       ""},
      {"the PC sends less than it announced",
       XmodemMode::kCrc1k,
       300,
       {{crc(1, s128, 128), kAckByte}, {kEotByte, kAckByte}},
       Outcome::kFailed,
       ""},
  };
  for (const ReceiveCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    base::UniqueFd out(::open((dir / "out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    ASSERT_TRUE(out);
    Conversation conversation;
    ASSERT_TRUE(conversation.ready());
    conversation.Start(
        [&](Line& line) { return XmodemReceive(line, out.get(), c.size, c.mode, nullptr); });
    EXPECT_EQ(conversation.Read(1), c.mode == XmodemMode::kChecksum ? kNakByte : "C");
    for (const PcStep& step : c.steps) {
      conversation.Write(step.send);
      EXPECT_EQ(conversation.Read(step.expect.size(), 5s), step.expect);
    }
    TransferResult result = conversation.Result();
    EXPECT_EQ(result.outcome, c.outcome) << result.reason;
    if (c.outcome == Outcome::kOk) {
      EXPECT_EQ(ReadFile(dir / "out"), c.file);
    }
  }
}

// A doubled ACK on a noisy line: the second copy must not count as the answer to the next
// block, which the PC then refuses and gets again.
TEST(DocktermXmodem, AStaleAnswerIsNotTakenForTheNextBlocksAnswer) {
  const std::string data = Pattern(256);
  Source source(data);
  XmodemSettings settings;
  settings.mode = XmodemMode::kCrc128;
  Conversation conversation;
  ASSERT_TRUE(conversation.ready());
  conversation.Start(
      [&](Line& line) { return XmodemSend(line, source.fd(), data.size(), settings, nullptr); });
  conversation.Write("C");
  const std::string second = BuildBlock(2, data.substr(128), kSmallBlock, Check::kCrc);
  EXPECT_EQ(conversation.Read(133), BuildBlock(1, data.substr(0, 128), kSmallBlock, Check::kCrc));
  conversation.Write(kAckByte + kAckByte);
  EXPECT_EQ(conversation.Read(133), second);
  conversation.Write(kNakByte);
  EXPECT_EQ(conversation.Read(133), second) << "the refused block is sent again";
  conversation.Write(kAckByte);
  EXPECT_EQ(conversation.Read(1), kEotByte);
  conversation.Write(kAckByte);
  EXPECT_EQ(conversation.Result().outcome, Outcome::kOk);
}

// The waits the options shorten: a block cut short is NAKed once the gap has passed, and a
// PC that falls silent ends the transfer after two answer waits, not after two of 10 s.
TEST(DocktermXmodem, ShorterWaitsEndACutBlockAndASilentPcSooner) {
  using Clock = std::chrono::steady_clock;
  TempDir dir;
  base::UniqueFd out(::open((dir / "out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
  ASSERT_TRUE(out);
  const XmodemWaits waits{.answer_ms = 600, .gap_ms = 150};
  Conversation conversation;
  ASSERT_TRUE(conversation.ready());
  conversation.Start([&](Line& line) {
    return XmodemReceive(line, out.get(), 300, XmodemMode::kCrc128, nullptr, waits);
  });
  EXPECT_EQ(conversation.Read(1), "C");
  const std::string block = BuildBlock(1, Pattern(128), kSmallBlock, Check::kCrc);
  auto t0 = Clock::now();
  conversation.Write(block.substr(0, 100));
  EXPECT_EQ(conversation.Read(1, 5s), kNakByte);
  // The gap and the purge after it, each 150 ms; well under the 1 s of the default gap alone.
  EXPECT_GE(Clock::now() - t0, 290ms);
  EXPECT_LT(Clock::now() - t0, 1000ms) << "the default gap was used";
  t0 = Clock::now();
  TransferResult result = conversation.Result();  // nothing more comes
  EXPECT_EQ(result.outcome, Outcome::kNoReply);
  EXPECT_NE(result.reason.find("within 600 ms"), std::string::npos) << result.reason;
  EXPECT_GE(Clock::now() - t0, 1150ms);
  EXPECT_LT(Clock::now() - t0, 8s) << "the default wait was used";
}

}  // namespace
}  // namespace dockterm
