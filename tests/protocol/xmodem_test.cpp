// The XMODEM sender and receiver in-process, over a socket pair, with the test playing the
// terminal byte by byte. The real program against lrzsz is in xmodem_lrzsz_test.cpp.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "protocol/packet.h"
#include "protocol/xmodem.h"
#include "io/fd_transport.h"
#include "io/line.h"
#include "ui/memory_window.h"
#include "support/pty.h"
#include "support/temp_dir.h"

using namespace std::chrono_literals;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;
using testing_support::Pattern;

namespace {

class Xmodem : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::SetMainWindow(&window_);
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    // A plain line on a socket: XMODEM needs nothing of a serial port.
    port_ = std::make_unique<io::Line>(io::MakeFdTransport(base::UniqueFd(sv[0])), 20, 5000);
    peer_.reset(sv[1]);
  }
  void TearDown() override { ui::SetMainWindow(nullptr); }

  void Put(const std::string& bytes) {
    ASSERT_EQ(::write(peer_.get(), bytes.data(), bytes.size()),
              static_cast<ssize_t>(bytes.size()));
  }
  void PutByte(uint8_t b) { Put(std::string(1, static_cast<char>(b))); }
  // Up to n bytes; stops early after a 100 ms gap once something came.
  std::string Take(size_t n, std::chrono::milliseconds total = 10s) {
    std::string out;
    auto deadline = std::chrono::steady_clock::now() + total;
    while (out.size() < n) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      int wait = out.empty() ? static_cast<int>(left.count()) : 100;
      pollfd p{peer_.get(), POLLIN, 0};
      if (::poll(&p, 1, wait) <= 0) break;
      char buf[2048];
      ssize_t got = ::read(peer_.get(), buf, std::min(sizeof buf, n - out.size()));
      if (got <= 0) break;
      out.append(buf, static_cast<size_t>(got));
    }
    return out;
  }
  int TakeByte(std::chrono::milliseconds total = 10s) {
    std::string b = Take(1, total);
    return b.empty() ? -1 : static_cast<uint8_t>(b[0]);
  }

  // A block as a terminal sends it.
  static std::string Block(uint8_t number, const std::string& data, bool crc) {
    std::string b(1, static_cast<char>(data.size() == 1024 ? 0x02 : 0x01));
    b += static_cast<char>(number);
    b += static_cast<char>(255 - number);
    b += data;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(data.data());
    if (crc) {
      uint16_t c = protocol::Crc16(p, data.size());
      b += static_cast<char>(c >> 8);
      b += static_cast<char>(c & 0xff);
    } else {
      b += static_cast<char>(protocol::PacketChecksum(p, static_cast<long>(data.size())));
    }
    return b;
  }

  struct SeenBlock {
    uint8_t lead, number;
    std::string data;
  };
  // Plays the receiving terminal: sends start, reads blocks, answers each with ACK, the EOT too.
  std::vector<SeenBlock> ReceiveAll(uint8_t start, bool crc, std::string& data) {
    std::vector<SeenBlock> blocks;
    PutByte(start);
    for (;;) {
      int lead = TakeByte();
      if (lead == 0x04) {
        PutByte(0x06);
        return blocks;
      }
      if (lead != 0x01 && lead != 0x02) {
        ADD_FAILURE() << "unexpected byte " << lead;
        return blocks;
      }
      size_t size = lead == 0x02 ? 1024 : 128;
      std::string rest = Take(2 + size + (crc ? 2 : 1));
      if (rest.size() != 2 + size + (crc ? 2 : 1)) {
        ADD_FAILURE() << "short block";
        return blocks;
      }
      std::string payload = rest.substr(2, size);
      EXPECT_EQ(Block(static_cast<uint8_t>(rest[0]), payload, crc).substr(1), rest)
          << "check value of block " << blocks.size() + 1;
      blocks.push_back({static_cast<uint8_t>(lead), static_cast<uint8_t>(rest[0]), payload});
      data += payload;
      PutByte(0x06);
    }
  }

  TempDir dir_;
  ui::MemoryWindow window_;
  std::unique_ptr<io::Line> port_;
  base::UniqueFd peer_;
};

struct SendCase {
  size_t size;
  uint8_t start;
  int big;
  std::string leads;  // 'S' STX block, 's' SOH block
};

TEST_F(Xmodem, SenderBlockSequences) {
  const SendCase cases[] = {
      {1000, 'C', 1, "S"},          {3000, 'C', 1, "SSS"}, {2900, 'C', 1, "SSsssssss"},
      {0, 'C', 1, ""},              {300, 'C', 0, "sss"},  {2900, 0x15, 1, "sssssssssssssssssssssss"},
  };
  for (const SendCase& c : cases) {
    std::string file = Pattern(c.size);
    WriteFile(dir_ / "out.bin", file);
    auto sender = std::async(std::launch::async,
                             [&] { return protocol::XmSend(*port_, dir_ / "out.bin", c.big); });
    std::string data;
    std::vector<SeenBlock> blocks = ReceiveAll(c.start, c.start == 'C', data);
    EXPECT_EQ(sender.get(), 0) << c.size;
    std::string leads;
    for (const SeenBlock& b : blocks) leads += b.lead == 0x02 ? 'S' : 's';
    EXPECT_EQ(leads, c.leads) << c.size;
    for (size_t i = 0; i < blocks.size(); ++i) EXPECT_EQ(blocks[i].number, i + 1);
    ASSERT_GE(data.size(), file.size());
    EXPECT_EQ(data.substr(0, file.size()), file) << c.size;
    EXPECT_EQ(data.substr(file.size()), std::string(data.size() - file.size(), '\0'));
  }
  EXPECT_EQ(window_.Text(ui::kMessageLine), " ");
}

TEST_F(Xmodem, SenderBlockNumbersWrap) {
  std::string file = Pattern(300 * 128);
  WriteFile(dir_ / "big.bin", file);
  auto sender =
      std::async(std::launch::async, [&] { return protocol::XmSend(*port_, dir_ / "big.bin", 0); });
  std::string data;
  std::vector<SeenBlock> blocks = ReceiveAll('C', true, data);
  EXPECT_EQ(sender.get(), 0);
  ASSERT_EQ(blocks.size(), 300u);
  EXPECT_EQ(blocks[254].number, 255);
  EXPECT_EQ(blocks[255].number, 0);
  EXPECT_EQ(blocks[299].number, 44);
  EXPECT_EQ(data, file);
}

TEST_F(Xmodem, SenderAnswers) {
  WriteFile(dir_ / "f.bin", Pattern(200));
  // A second "C" resends the block without counting; NAKs only end the transfer with CAN.
  auto sender =
      std::async(std::launch::async, [&] { return protocol::XmSend(*port_, dir_ / "f.bin", 1); });
  PutByte('C');
  std::string first = Take(133);
  ASSERT_EQ(first.size(), 133u);
  PutByte('C');
  EXPECT_EQ(Take(133), first);
  // Ten sends in all: the first, the one after the "C", and eight after NAKs.
  for (int i = 0; i < 8; ++i) {
    PutByte(0x15);
    EXPECT_EQ(Take(133), first);
  }
  PutByte(0x15);
  EXPECT_EQ(TakeByte(), 0x18) << "the sender cancels after the tenth";
  EXPECT_EQ(sender.get(), -203);

  sender =
      std::async(std::launch::async, [&] { return protocol::XmSend(*port_, dir_ / "f.bin", 1); });
  PutByte(0x18);
  EXPECT_EQ(sender.get(), -999);
  sender = std::async(std::launch::async,
                      [&] { return protocol::XmSend(*port_, dir_ / "absent.bin", 1); });
  EXPECT_EQ(sender.get(), -2);
  bool logged = false;
  for (const std::string& line : window_.ListLines())
    logged |= line.find("SEND ERROR  RC : -203") != std::string::npos;
  EXPECT_TRUE(logged);
}

// The sender on a pseudo-terminal, where input that came and was not read can be thrown
// away as on a serial port (a socket has no such queue).
class XmodemSendOnPty : public Xmodem {
 protected:
  void SetUp() override {
    Xmodem::SetUp();
    base::UniqueFd slave(::open(pty_.slave_path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
    ASSERT_TRUE(slave);
    watch_.reset(::open(pty_.slave_path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
    port_ = std::make_unique<io::Line>(io::MakeFdTransport(std::move(slave)), 20, 5000);
  }
  // Puts bytes on the line and waits until the program's end can read them; only while the
  // program does not read (the wait would miss bytes it took at once).
  void Arrive(const std::string& bytes) {
    pty_.Write(bytes);
    pollfd p{watch_.get(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 5000), 1);
  }
  testing_support::PtyPair pty_;
  base::UniqueFd watch_;  // a second descriptor of the program's end, only polled
};

// A doubled ACK (or a start byte sent twice) waits unread when the next block goes out. Taken
// for that block's answer, it made the block count as acknowledged whatever the terminal
// answered; the refused last block then let the EOT through and the PC reported a file sent
// that the terminal did not have.
TEST_F(XmodemSendOnPty, AStaleAnswerIsNotTakenForTheNextBlocksAnswer) {
  const std::string file = Pattern(2 * 128);
  WriteFile(dir_ / "out.bin", file);
  // The terminal's start byte came with the ACK of the transfer, and a copy of it behind.
  ASSERT_NO_FATAL_FAILURE(Arrive("C"));
  auto sender = std::async(std::launch::async,
                           [&] { return protocol::XmSend(*port_, dir_ / "out.bin", 0, 'C'); });
  const std::string first = pty_.Read(133, 10s);
  ASSERT_EQ(first, Block(1, file.substr(0, 128), true));
  pty_.Write("\x06\x06");  // the ACK, doubled on the line
  const std::string second = pty_.Read(133, 10s);
  ASSERT_EQ(second, Block(2, file.substr(128), true));
  pty_.Write("\x15");  // the terminal refuses block 2
  EXPECT_EQ(pty_.Read(133, 10s), second) << "the refused block is sent again";
  pty_.Write("\x06");
  EXPECT_EQ(pty_.Read(1, 10s), "\x04");
  pty_.Write("\x06");
  EXPECT_EQ(sender.get(), 0);
}

// Plays a sending terminal for XmRecv; the script decides what goes out after each answer.
class XmodemRecv : public Xmodem {
 protected:
  std::future<int> Receive(int big, long size, protocol::XmodemTimings t = {}) {
    return std::async(std::launch::async, [this, big, size, t] {
      return protocol::XmRecv(*port_, target_, big, size, t);
    });
  }
  // Answers repeated every 300 ms instead of every five seconds.
  static protocol::XmodemTimings Quick() {
    protocol::XmodemTimings t;
    t.answer_ms = 300;
    return t;
  }
  std::string target_ = dir_ / "in.bin";
};

TEST_F(XmodemRecv, CutsToTheAnnouncedSizeAndReplacesTheOldFile) {
  WriteFile(target_, std::string(10000, 'o'));
  std::string file = Pattern(300);
  auto receiver = Receive(1, 300);
  EXPECT_EQ(TakeByte(), 'C');
  for (uint8_t n = 1; n <= 3; ++n) {
    std::string chunk = file.substr((n - 1) * 128, 128);
    chunk.resize(128, '\x1a');
    Put(Block(n, chunk, true));
    EXPECT_EQ(TakeByte(), 0x06);
  }
  PutByte(0x04);
  EXPECT_EQ(TakeByte(), 0x06);
  EXPECT_EQ(receiver.get(), 0);
  EXPECT_EQ(ReadFile(target_), file);
}

TEST_F(XmodemRecv, KeepsFillBytesWithoutASize) {
  auto receiver = Receive(1, 0);
  EXPECT_EQ(TakeByte(), 'C');
  std::string big = Pattern(1024), small(128, 's');
  Put(Block(1, big, true));
  EXPECT_EQ(TakeByte(), 0x06);
  Put(Block(2, small, true));  // the sender went over to 128-byte blocks
  EXPECT_EQ(TakeByte(), 0x06);
  PutByte(0x04);
  EXPECT_EQ(TakeByte(), 0x06);
  EXPECT_EQ(receiver.get(), 0);
  EXPECT_EQ(ReadFile(target_), big + small);
}

TEST_F(XmodemRecv, RepeatedBlockIsAckedAndWrittenOnce) {
  auto receiver = Receive(0, 256);
  EXPECT_EQ(TakeByte(), 0x15) << "128-byte blocks only: checksum mode";
  std::string a(128, 'a'), b(128, 'b');
  Put(Block(1, a, false));
  EXPECT_EQ(TakeByte(), 0x06);
  Put(Block(1, a, false));  // our ACK was lost on the way
  EXPECT_EQ(TakeByte(), 0x06);
  Put(Block(2, b, false));
  EXPECT_EQ(TakeByte(), 0x06);
  PutByte(0x04);
  EXPECT_EQ(TakeByte(), 0x06);
  EXPECT_EQ(receiver.get(), 0);
  EXPECT_EQ(ReadFile(target_), a + b);
}

TEST_F(XmodemRecv, BadBlocksAreRefusedUntilTheLimit) {
  auto receiver = Receive(1, 0);
  EXPECT_EQ(TakeByte(), 'C');
  std::string a(128, 'a');
  std::string corrupt = Block(1, a, true);
  corrupt[10] ^= 0x01;
  Put(corrupt);
  EXPECT_EQ(TakeByte(), 0x15);
  std::string wrong_number = Block(3, a, true);
  Put(wrong_number);
  EXPECT_EQ(TakeByte(), 0x15);
  Put(Block(1, a, true));
  EXPECT_EQ(TakeByte(), 0x06) << "the resent block is taken";
  for (int i = 0; i < 9; ++i) {
    Put(corrupt.replace(1, 2, "\x02\xfd"));
    EXPECT_EQ(TakeByte(), 0x15);
  }
  Put(corrupt);
  EXPECT_EQ(TakeByte(), 0x18);
  EXPECT_EQ(receiver.get(), -203);
  EXPECT_FALSE(testing_support::Exists(target_));
}

TEST_F(XmodemRecv, CancelKeepsTheEarlierFile) {
  WriteFile(target_, "earlier content");
  auto receiver = Receive(1, 0);
  EXPECT_EQ(TakeByte(), 'C');
  Put(Block(1, std::string(1024, 'x'), true));
  EXPECT_EQ(TakeByte(), 0x06);
  Put("\x18\x18");
  EXPECT_EQ(receiver.get(), -200);
  EXPECT_EQ(ReadFile(target_), "earlier content");
  int entries = 0;
  for (auto& e : std::filesystem::directory_iterator(dir_.path())) (void)e, ++entries;
  EXPECT_EQ(entries, 1) << "no partial file is left behind";
}

// What a bad line does to a block, and that the receiver neither stores it nor loses step:
// every broken copy is NAKed, and the clean copy sent after the NAK is taken.
TEST_F(XmodemRecv, ABrokenBlockIsNakedAndItsCleanCopyTaken) {
  const std::string a = Pattern(128), b(128, 'b');
  const std::string block = Block(2, b, true);
  const struct {
    const char* name;
    std::string broken;
  } cases[] = {
      // A doubled byte: one byte too many. The copy after the NAK must not start with it.
      {"a byte doubled", block.substr(0, 50) + block.substr(49)},
      {"the last check byte doubled", block + block.substr(block.size() - 1)},
      {"a byte lost", block.substr(0, 50) + block.substr(51)},
      {"a byte changed", block.substr(0, 50) + static_cast<char>(block[50] ^ 0x40) +
                             block.substr(51)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto receiver = Receive(1, 256, Quick());
    EXPECT_EQ(TakeByte(), 'C');
    Put(Block(1, a, true));
    EXPECT_EQ(TakeByte(), 0x06);
    Put(c.broken);
    const int answer = TakeByte();
    if (answer == 0x06) {
      // A whole block and one byte more: the block is good, and the byte spoils the next
      // block, which must then be read afresh.
      EXPECT_EQ(std::string(c.name), "the last check byte doubled");
      Put(Block(3, b, true));
      EXPECT_EQ(TakeByte(), 0x15);
      Put(Block(3, b, true));
      EXPECT_EQ(TakeByte(), 0x06) << "the resend after the NAK is read from its lead byte";
    } else {
      EXPECT_EQ(answer, 0x15);
      Put(block);
      EXPECT_EQ(TakeByte(), 0x06) << "the resend after the NAK is read from its lead byte";
    }
    PutByte(0x04);
    EXPECT_EQ(TakeByte(), 0x06);
    EXPECT_EQ(receiver.get(), 0);
    EXPECT_EQ(ReadFile(target_), a + b) << "cut to the announced size";
  }
}

// A block that lost a byte is shorter than its lead byte says; the rest of the buffer is
// zeros. Here the lost byte is the last data byte, 0x00: the check byte moves into the data
// and a zero stands where it was, and the 8-bit sum of the shifted data is that zero. Only
// the length tells the block is broken.
TEST_F(XmodemRecv, AShortBlockIsRefusedWhateverItsCheckValueSays) {
  std::string data(128, '\0');
  data[0] = '\x80';  // the sum is 0x80; shifted, 0x80 + 0x80 wraps to the zero fill
  const std::string block = Block(1, data, false);
  auto receiver = Receive(0, 128, Quick());
  EXPECT_EQ(TakeByte(), 0x15);
  Put(block.substr(0, 130) + block.substr(131));  // data byte 127 lost
  EXPECT_EQ(TakeByte(), 0x15) << "the short block is refused";
  Put(block);
  EXPECT_EQ(TakeByte(), 0x06);
  PutByte(0x04);
  EXPECT_EQ(TakeByte(), 0x06);
  EXPECT_EQ(receiver.get(), 0);
  EXPECT_TRUE(ReadFile(target_) == data);
}

// Block 4's number is 0x04, the EOT byte: with its lead byte lost on the line, the block
// starts with what looks like the end of the transfer. It is a broken block, not an EOT, and
// the file is not stored short.
TEST_F(XmodemRecv, ABlockThatLostItsLeadByteIsNoEot) {
  WriteFile(target_, "the earlier file");
  const std::string data = Pattern(5 * 128);
  auto receiver = Receive(1, 5 * 128, Quick());
  EXPECT_EQ(TakeByte(), 'C');
  for (uint8_t n = 1; n <= 3; ++n) {
    Put(Block(n, data.substr((n - 1) * 128u, 128), true));
    EXPECT_EQ(TakeByte(), 0x06);
  }
  const std::string fourth = Block(4, data.substr(3 * 128, 128), true);
  Put(fourth.substr(1));
  EXPECT_EQ(TakeByte(), 0x15) << "a NAK, not the ACK of an EOT";
  EXPECT_EQ(ReadFile(target_), "the earlier file");
  Put(fourth);
  EXPECT_EQ(TakeByte(), 0x06);
  Put(Block(5, data.substr(4 * 128, 128), true));
  EXPECT_EQ(TakeByte(), 0x06);
  // A doubled EOT is refused too; the sender's next EOT, alone, ends the transfer.
  Put("\x04\x04");
  EXPECT_EQ(TakeByte(), 0x15);
  PutByte(0x04);
  EXPECT_EQ(TakeByte(), 0x06);
  EXPECT_EQ(receiver.get(), 0);
  EXPECT_EQ(ReadFile(target_), data);
}

// A sender that took a doubled ACK for the answer to a block we refused goes on to the EOT
// with that block missing. The EOT comes before the announced size: it is refused, and the
// transfer fails with the earlier file kept instead of storing a short one as received.
TEST_F(XmodemRecv, AnEotBeforeTheAnnouncedSizeIsRefused) {
  WriteFile(target_, "the earlier file");
  auto receiver = Receive(0, 300, Quick());
  EXPECT_EQ(TakeByte(), 0x15);
  Put(Block(1, std::string(128, 'a'), false));
  EXPECT_EQ(TakeByte(), 0x06);
  Put(Block(2, std::string(128, 'b'), false));
  EXPECT_EQ(TakeByte(), 0x06);
  // Block 3 never came: each EOT is refused, and the tenth refusal cancels.
  for (int i = 0; i < 9; ++i) {
    PutByte(0x04);
    EXPECT_EQ(TakeByte(), 0x15) << i;
  }
  PutByte(0x04);
  EXPECT_EQ(TakeByte(), 0x18);
  EXPECT_EQ(receiver.get(), -203);
  EXPECT_EQ(ReadFile(target_), "the earlier file");
}

// The terminal's EOT is lost on the line. The receiver, hearing nothing, asks again with NAK:
// its ACK of the last block sent again would have told the terminal that the EOT had come.
// The NAK gets the EOT again, and the transfer ends as it should.
TEST_F(XmodemRecv, ASilenceIsAnsweredWithNakNotWithTheLastAck) {
  const std::string a = Pattern(128);
  auto receiver = Receive(1, 128, Quick());
  EXPECT_EQ(TakeByte(), 'C');
  Put(Block(1, a, true));
  EXPECT_EQ(TakeByte(), 0x06);
  // The EOT went out here and was lost.
  EXPECT_EQ(TakeByte(2s), 0x15) << "a NAK after the answer wait, not the ACK again";
  PutByte(0x04);
  EXPECT_EQ(TakeByte(), 0x06);
  EXPECT_EQ(receiver.get(), 0);
  EXPECT_EQ(ReadFile(target_), a);
}

// Three unanswered "C" before the receiver asks for checksum mode.
TEST_F(XmodemRecv, FallsBackToChecksumForAnOldSender) {
  auto receiver = Receive(1, 128, Quick());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(TakeByte(8s), 'C');
  EXPECT_EQ(TakeByte(8s), 0x15);
  std::string a(128, 'k');
  Put(Block(1, a, false));
  EXPECT_EQ(TakeByte(), 0x06);
  PutByte(0x04);
  EXPECT_EQ(TakeByte(), 0x06);
  EXPECT_EQ(receiver.get(), 0);
  EXPECT_EQ(ReadFile(target_), a);
}

// Six start tries, each waited out in full.
TEST_F(XmodemRecv, SilentSenderGivesUpAndKeepsTheEarlierFile) {
  WriteFile(target_, "earlier");
  auto start = std::chrono::steady_clock::now();
  auto receiver = Receive(1, 10, Quick());
  EXPECT_EQ(receiver.get(), -999);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 6 * 300ms);
  EXPECT_EQ(ReadFile(target_), "earlier");
  std::string bytes = Take(20, 100ms);
  EXPECT_EQ(bytes, "CCC\x15\x15\x15");
}

}  // namespace
