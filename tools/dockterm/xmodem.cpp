#include "dockterm/xmodem.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "base/strprintf.h"
#include "dockterm/packet.h"

namespace dockterm {
namespace {

// The sender waits this long for the receiver's first start byte: a PC that only falls back
// to NAK after three unanswered "C"s needs some 15 s of it, and a person starting the PC's
// side by hand more.
constexpr int kStartWaitMs = 60000;
// Tries per block (and per EOT) before the sender gives up, and bad blocks in a row before the
// receiver does.
constexpr int kMaxTries = 10;
// One silent spell may be a block the receiver never saw, and it will NAK on its own
// time-out; two in a row mean the other side has gone.
constexpr int kMaxSilences = 2;
// The receiver repeats its start byte this often, in case the sender was not listening yet,
// for as long as the sender would wait for it.
constexpr int kStartRepeatMs = 3000;
constexpr int kStartTries = kStartWaitMs / kStartRepeatMs;
// How long the silent-after fault keeps the line open before the program ends: long enough
// for the PC to notice a sender that stalled rather than one that hung up.
constexpr int kSilentMs = 3000;

constexpr unsigned char kPad = 0x00;

std::string LineTrouble(const Line& line, const ReadResult& read) {
  if (read.end == ReadEnd::kHangup) return line.path() + " hung up";
  return base::StrPrintf("read from %s failed: %s", line.path().c_str(), std::strerror(read.error));
}

bool LineBroken(const ReadResult& read) {
  return read.end == ReadEnd::kHangup || read.end == ReadEnd::kError;
}

TransferResult Failure(Outcome outcome, std::string reason) {
  TransferResult r;
  r.outcome = outcome;
  r.reason = std::move(reason);
  return r;
}

// Reads exactly n bytes unless the file ends first. Returns the count, or -1 with errno.
ssize_t ReadFull(int fd, char* buf, size_t n) {
  size_t done = 0;
  while (done < n) {
    ssize_t got = ::read(fd, buf + done, n - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -1;
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  return static_cast<ssize_t>(done);
}

bool WriteFull(int fd, const char* buf, size_t n) {
  size_t done = 0;
  while (done < n) {
    ssize_t put = ::write(fd, buf + done, n - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    done += static_cast<size_t>(put);
  }
  return true;
}

void Log(std::FILE* log, const std::string& text) {
  if (!log) return;
  std::fprintf(log, "dockterm: %s\n", text.c_str());
  std::fflush(log);
}

class Sender {
 public:
  Sender(Line& line, const XmodemSettings& settings, std::FILE* log)
      : line_(line), settings_(settings), log_(log) {}

  TransferResult Run(int file_fd, uint64_t size);

 private:
  enum class Answer { kAck, kNak, kCan, kSilence, kLineError };

  TransferResult WaitForStart();
  // Writes the block (or EOT) until the receiver ACKs it. corrupt_first spoils the first
  // transmission for the fault plan.
  TransferResult Deliver(std::string& bytes, long index, bool corrupt_first);
  Answer ReadAnswer(std::string* trouble);
  static const char* AnswerName(Answer answer) {
    switch (answer) {
      case Answer::kAck:
        return "ACK";
      case Answer::kNak:
        return "NAK";
      case Answer::kCan:
        return "CAN";
      case Answer::kSilence:
        return "none";
      case Answer::kLineError:
        break;
    }
    return "line-error";
  }
  bool Write(std::string_view bytes, std::string* trouble);
  // True when an "after N" fault is due with done blocks ACKed; last: no block is left.
  static bool Due(const std::optional<long>& after, long done, bool last) {
    return after && (*after == done || (last && *after > done));
  }

  Line& line_;
  const XmodemSettings& settings_;
  std::FILE* log_;
  TransferResult result_;
};

TransferResult Sender::WaitForStart() {
  using Clock = std::chrono::steady_clock;
  auto deadline = Clock::now() + std::chrono::milliseconds(kStartWaitMs);
  for (;;) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      return Failure(Outcome::kNoReply, "no start byte from the PC within 60 s");
    }
    ReadResult read = line_.Read(1, static_cast<int>(left), 0);
    if (LineBroken(read)) return Failure(Outcome::kLineError, LineTrouble(line_, read));
    if (read.bytes.empty()) continue;  // the deadline check above ends the wait
    auto b = static_cast<unsigned char>(read.bytes[0]);
    if (b == kCrcStart && settings_.mode != XmodemMode::kChecksum) {
      result_.check = Check::kCrc;
      break;
    }
    if (b == kNak) {
      result_.check = Check::kSum;
      break;
    }
    if (b == kCan) return Failure(Outcome::kFailed, "the PC cancelled before the first block");
    // A "C" in checksum mode is left unanswered on purpose: that is how a terminal without
    // CRC looks to the PC, which must then fall back to NAK.
    Log(log_, base::StrPrintf("ignored start byte 0x%02X", b));
  }
  // A receiver that repeated its start byte while we were busy would have its extra copies
  // taken for the answer to block 1.
  line_.Read(kLargeBlock, 0, 0);
  return result_;
}

bool Sender::Write(std::string_view bytes, std::string* trouble) {
  int err = line_.WriteAll(bytes);
  if (err == 0) return true;
  *trouble = WriteTrouble(line_.path(), err);
  return false;
}

Sender::Answer Sender::ReadAnswer(std::string* trouble) {
  using Clock = std::chrono::steady_clock;
  auto deadline = Clock::now() + std::chrono::milliseconds(settings_.waits.answer_ms);
  for (;;) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return Answer::kSilence;
    ReadResult read = line_.Read(1, static_cast<int>(left), 0);
    if (LineBroken(read)) {
      *trouble = LineTrouble(line_, read);
      return Answer::kLineError;
    }
    if (read.bytes.empty()) continue;
    auto b = static_cast<unsigned char>(read.bytes[0]);
    if (b == kAck) return Answer::kAck;
    if (b == kNak) return Answer::kNak;
    if (b == kCan) return Answer::kCan;
    // Anything else is noise or a late start byte: it answers nothing, so keep waiting.
    Log(log_, base::StrPrintf("ignored byte 0x%02X", b));
  }
}

TransferResult Sender::Deliver(std::string& bytes, long index, bool corrupt_first) {
  const bool eot = bytes.size() == 1;
  // "block 3" names it in a failure; the log adds the wrapped number and the size.
  const std::string name = eot ? std::string("EOT") : base::StrPrintf("block %ld", index);
  const std::string detail = eot ? name
                                 : base::StrPrintf("%s number=%u size=%zu", name.c_str(),
                                                   static_cast<unsigned char>(bytes[1]),
                                                   bytes[0] == kStx ? kLargeBlock : kSmallBlock);
  int silences = 0;
  std::string trouble;
  for (int attempt = 1; attempt <= kMaxTries; ++attempt) {
    bool corrupt = corrupt_first && attempt == 1;
    // Whatever waits unread answers nothing that is on its way (a doubled ACK on a noisy
    // line); read later, it would count as the answer to these bytes.
    line_.Read(kLargeBlock, 0, 0);
    // Flipping every bit of one data byte changes both checks, whatever the byte: the sum moves
    // by an odd amount, and CRC-16 catches every change within 16 bits.
    if (corrupt) bytes[3] = static_cast<char>(~bytes[3]);
    bool written = Write(bytes, &trouble);
    if (corrupt) bytes[3] = static_cast<char>(~bytes[3]);
    if (!written) return Failure(Outcome::kLineError, trouble);
    Answer answer = ReadAnswer(&trouble);
    Log(log_, base::StrPrintf("%s try=%d%s answer=%s", detail.c_str(), attempt,
                              corrupt ? " corrupted" : "", AnswerName(answer)));
    switch (answer) {
      case Answer::kAck:
        return result_;
      case Answer::kNak:
        silences = 0;
        break;
      case Answer::kCan:
        return Failure(Outcome::kFailed, "the PC cancelled at " + name);
      case Answer::kSilence:
        if (++silences == kMaxSilences) {
          return Failure(Outcome::kNoReply, "no answer from the PC to " + name);
        }
        break;
      case Answer::kLineError:
        return Failure(Outcome::kLineError, trouble);
    }
  }
  return Failure(Outcome::kFailed,
                 base::StrPrintf("%s not acknowledged after %d tries", name.c_str(), kMaxTries));
}

TransferResult Sender::Run(int file_fd, uint64_t size) {
  TransferResult start = WaitForStart();
  if (start.outcome != Outcome::kOk) return start;
  const FaultPlan& faults = settings_.faults;
  const Check check = result_.check;
  const bool large = check == Check::kCrc && settings_.mode == XmodemMode::kCrc1k;
  // One buffer for every block: the file is read straight into its data part, and a resend
  // writes it again as it stands.
  std::string block;
  uint64_t sent = 0;
  long done = 0;
  unsigned char number = 1;
  std::string trouble;
  for (;;) {
    bool last = sent == size;
    if (Due(faults.cancel_after, done, last)) {
      // Two CANs: receivers commonly take one alone for line noise.
      if (!Write("\x18\x18", &trouble)) return Failure(Outcome::kLineError, trouble);
      Log(log_, base::StrPrintf("sent CAN CAN after block %ld (fault plan)", done));
      return Failure(Outcome::kFailed,
                     base::StrPrintf("cancelled after block %ld (fault plan)", done));
    }
    if (Due(faults.silent_after, done, last)) {
      Log(log_, base::StrPrintf("falling silent after block %ld (fault plan)", done));
      std::this_thread::sleep_for(std::chrono::milliseconds(kSilentMs));
      return Failure(Outcome::kNoReply,
                     base::StrPrintf("fell silent after block %ld (fault plan)", done));
    }
    if (last) break;
    // Common senders go down to 128-byte blocks for a tail under 1024 bytes, so that it is
    // not padded out to a whole kilobyte.
    size_t data_size = large && size - sent >= kLargeBlock ? kLargeBlock : kSmallBlock;
    size_t used = static_cast<size_t>(std::min<uint64_t>(data_size, size - sent));
    unsigned char lead = data_size == kLargeBlock ? kStx : kSoh;
    block.resize(BlockLength(lead, check));
    ssize_t got = ReadFull(file_fd, block.data() + 3, used);
    if (got < 0) {
      int err = errno;
      Write("\x18\x18", &trouble);  // the PC would otherwise wait for a block that never comes
      return Failure(Outcome::kUsage,
                     base::StrPrintf("cannot read the file: %s", std::strerror(err)));
    }
    if (static_cast<size_t>(got) < used) {
      Write("\x18\x18", &trouble);
      return Failure(Outcome::kUsage, "the file became shorter while it was being sent");
    }
    SealBlock(block.data(), number, used, data_size, check);
    ++done;
    TransferResult delivered = Deliver(block, done, faults.corrupt_block == done);
    if (delivered.outcome != Outcome::kOk) return delivered;
    if (faults.repeat_block == done) {
      // The same bytes, same number: a receiver whose ACK was lost sees exactly this.
      Log(log_, base::StrPrintf("repeating block %ld (fault plan)", done));
      delivered = Deliver(block, done, false);
      if (delivered.outcome != Outcome::kOk) return delivered;
    }
    sent += used;
    result_.blocks = done;
    number = static_cast<unsigned char>(number + 1);
  }
  std::string eot(1, static_cast<char>(kEot));
  TransferResult ended = Deliver(eot, done, false);
  if (ended.outcome != Outcome::kOk) return ended;
  return result_;
}

class Receiver {
 public:
  Receiver(Line& line, const XmodemWaits& waits, std::FILE* log)
      : line_(line), waits_(waits), log_(log) {}
  TransferResult Run(int out_fd, uint64_t size, Check check);

 private:
  // Throws away what is left of a broken block, until the line has been quiet for gap_ms, so
  // that the resend starts on a lead byte.
  void Purge(int gap_ms) {
    for (;;) {
      ReadResult read = line_.Read(kLargeBlock * 2, gap_ms, gap_ms);
      if (read.bytes.empty() || LineBroken(read)) return;
    }
  }
  bool Send(unsigned char b, std::string* trouble) {
    char c = static_cast<char>(b);
    int err = line_.WriteAll(std::string_view(&c, 1));
    if (err == 0) return true;
    *trouble = WriteTrouble(line_.path(), err);
    return false;
  }
  // Tells the PC to stop sending, for the failures it cannot see by itself.
  void Cancel() {
    line_.WriteAll("\x18\x18");
    Log(log_, "sent CAN CAN");
  }

  Line& line_;
  const XmodemWaits waits_;
  std::FILE* log_;
};

TransferResult Receiver::Run(int out_fd, uint64_t size, Check check) {
  TransferResult result;
  result.check = check;
  const unsigned char start = check == Check::kCrc ? kCrcStart : kNak;
  unsigned char answer = start;  // what goes out before the next block is read
  bool started = false;          // a block lead has come: from now on a NAK asks for a resend
  int start_tries = 0;
  int errors = 0;    // bad blocks or silences in a row
  int silences = 0;  // silences in a row
  unsigned char expected = 1;
  uint64_t written = 0;
  std::string trouble;
  for (;;) {
    if (!Send(answer, &trouble)) return Failure(Outcome::kLineError, trouble);
    ReadResult lead_read = line_.Read(1, started ? waits_.answer_ms : kStartRepeatMs, 0);
    if (LineBroken(lead_read)) return Failure(Outcome::kLineError, LineTrouble(line_, lead_read));
    if (lead_read.bytes.empty()) {
      if (!started) {
        if (++start_tries == kStartTries) {
          return Failure(Outcome::kNoReply, "no block from the PC within 60 s");
        }
        continue;
      }
      // As for the sender: one silence may be a block that never arrived, and the NAK asks
      // for it again; a second one means the PC has gone.
      if (++silences == kMaxSilences) {
        Cancel();
        return Failure(Outcome::kNoReply,
                       base::StrPrintf("no block %u from the PC within %d ms", expected,
                                       waits_.answer_ms));
      }
      Log(log_, base::StrPrintf("no block %u within %d ms, answer=NAK", expected,
                                waits_.answer_ms));
      ++errors;
      answer = kNak;
      continue;
    }
    silences = 0;
    auto lead = static_cast<unsigned char>(lead_read.bytes[0]);
    if (lead == kEot) {
      if (!Send(kAck, &trouble)) return Failure(Outcome::kLineError, trouble);
      Log(log_, "EOT answer=ACK");
      break;
    }
    if (lead == kCan) return Failure(Outcome::kFailed, "the PC cancelled");
    size_t length = BlockLength(lead, check);
    std::string why;
    bool whole = false;  // the bad block came to its full length: nothing more is on its way
    Block block;
    if (length == 0) {
      why = base::StrPrintf("byte 0x%02X where a block should start", lead);
    } else {
      started = true;
      ReadResult rest = line_.Read(length - 1, waits_.gap_ms, waits_.gap_ms);
      if (LineBroken(rest)) return Failure(Outcome::kLineError, LineTrouble(line_, rest));
      std::string bytes = lead_read.bytes + rest.bytes;
      whole = bytes.size() == length;
      switch (ParseBlock(bytes, check, &block)) {
        case BlockError::kNone:
          break;
        case BlockError::kLength:
          why = base::StrPrintf("short block (%zu of %zu bytes)", bytes.size(), length);
          break;
        case BlockError::kComplement:
          why = "bad block number complement";
          break;
        case BlockError::kCheck:
          why = check == Check::kCrc ? "bad CRC" : "bad checksum";
          break;
      }
      if (why.empty()) {
        size_t data_size = length - 3 - (check == Check::kCrc ? 2 : 1);
        if (block.number == expected) {
          size_t keep = static_cast<size_t>(std::min<uint64_t>(block.data.size(), size - written));
          if (!WriteFull(out_fd, block.data.data(), keep)) {
            int err = errno;
            Cancel();
            return Failure(Outcome::kUsage,
                           base::StrPrintf("cannot write the file: %s", std::strerror(err)));
          }
          written += keep;
          ++result.blocks;
          Log(log_, base::StrPrintf("block %ld number=%u size=%zu answer=ACK", result.blocks,
                                    block.number, data_size));
          expected = static_cast<unsigned char>(expected + 1);
          errors = 0;
          answer = kAck;
          continue;
        }
        if (result.blocks > 0 && block.number == static_cast<unsigned char>(expected - 1)) {
          // Our ACK of it was lost: the PC sends it again, and it is already stored.
          Log(log_, base::StrPrintf("block %ld number=%u size=%zu answer=ACK (repeat, not stored)",
                                    result.blocks, block.number, data_size));
          answer = kAck;
          continue;
        }
        Cancel();
        return Failure(Outcome::kFailed,
                       base::StrPrintf("block number %u out of sequence (expected %u)",
                                       block.number, expected));
      }
    }
    Log(log_, base::StrPrintf("block %ld: %s, answer=NAK", result.blocks + 1, why.c_str()));
    // What is left of a short block or of noise may still be arriving; a whole block is over.
    Purge(whole ? std::min(100, waits_.gap_ms) : waits_.gap_ms);
    if (++errors == kMaxTries) {
      Cancel();
      return Failure(Outcome::kFailed, base::StrPrintf("%d bad blocks in a row, the last: %s",
                                                       kMaxTries, why.c_str()));
    }
    answer = started ? kNak : start;
  }
  if (written < size) {
    return Failure(Outcome::kFailed,
                   base::StrPrintf("the PC sent %llu bytes of the %llu it announced",
                                   static_cast<unsigned long long>(written),
                                   static_cast<unsigned long long>(size)));
  }
  return result;
}

}  // namespace

const char* ModeName(XmodemMode mode) {
  switch (mode) {
    case XmodemMode::kCrc1k:
      return "crc1k";
    case XmodemMode::kCrc128:
      return "crc128";
    case XmodemMode::kChecksum:
      break;
  }
  return "checksum";
}

bool ParseMode(std::string_view text, XmodemMode* mode) {
  for (XmodemMode m : {XmodemMode::kCrc1k, XmodemMode::kCrc128, XmodemMode::kChecksum}) {
    if (text == ModeName(m)) {
      *mode = m;
      return true;
    }
  }
  return false;
}

uint16_t Crc16(std::string_view data) {
  uint16_t crc = 0;
  for (char c : data) {
    crc = static_cast<uint16_t>(crc ^ (static_cast<unsigned char>(c) << 8));
    for (int bit = 0; bit < 8; ++bit) {
      crc = static_cast<uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
    }
  }
  return crc;
}

size_t BlockLength(unsigned char lead, Check check) {
  size_t check_size = check == Check::kCrc ? 2 : 1;
  if (lead == kSoh) return 3 + kSmallBlock + check_size;
  if (lead == kStx) return 3 + kLargeBlock + check_size;
  return 0;
}

void SealBlock(char* block, unsigned char number, size_t used, size_t size, Check check) {
  block[0] = static_cast<char>(size == kLargeBlock ? kStx : kSoh);
  block[1] = static_cast<char>(number);
  block[2] = static_cast<char>(255 - number);
  std::fill(block + 3 + used, block + 3 + size, static_cast<char>(kPad));
  std::string_view data(block + 3, size);
  if (check == Check::kCrc) {
    uint16_t crc = Crc16(data);
    block[3 + size] = static_cast<char>(crc >> 8);
    block[4 + size] = static_cast<char>(crc & 0xFF);
  } else {
    block[3 + size] = static_cast<char>(Checksum(data));
  }
}

std::string BuildBlock(unsigned char number, std::string_view data, size_t size, Check check) {
  std::string block(BlockLength(size == kLargeBlock ? kStx : kSoh, check), '\0');
  size_t used = std::min(data.size(), size);
  std::copy_n(data.begin(), used, block.begin() + 3);
  SealBlock(block.data(), number, used, size, check);
  return block;
}

BlockError ParseBlock(std::string_view bytes, Check check, Block* block) {
  if (bytes.empty()) return BlockError::kLength;
  size_t length = BlockLength(static_cast<unsigned char>(bytes[0]), check);
  if (length == 0 || bytes.size() != length) return BlockError::kLength;
  auto number = static_cast<unsigned char>(bytes[1]);
  if (static_cast<unsigned char>(bytes[2]) != 255 - number) return BlockError::kComplement;
  size_t check_size = check == Check::kCrc ? 2 : 1;
  std::string_view data = bytes.substr(3, length - 3 - check_size);
  std::string_view got = bytes.substr(length - check_size);
  if (check == Check::kCrc) {
    uint16_t crc = Crc16(data);
    if (static_cast<unsigned char>(got[0]) != crc >> 8 ||
        static_cast<unsigned char>(got[1]) != (crc & 0xFF)) {
      return BlockError::kCheck;
    }
  } else if (static_cast<unsigned char>(got[0]) != Checksum(data)) {
    return BlockError::kCheck;
  }
  block->number = number;
  block->data = data;
  return BlockError::kNone;
}

TransferResult XmodemSend(Line& line, int file_fd, uint64_t size, const XmodemSettings& settings,
                          std::FILE* log) {
  Sender sender(line, settings, log);
  return sender.Run(file_fd, size);
}

TransferResult XmodemReceive(Line& line, int out_fd, uint64_t size, XmodemMode mode,
                             std::FILE* log, const XmodemWaits& waits) {
  Receiver receiver(line, waits, log);
  return receiver.Run(out_fd, size, mode == XmodemMode::kChecksum ? Check::kSum : Check::kCrc);
}

}  // namespace dockterm
