// The XMODEM receiver. The PC asks for CRC mode ("C") when 1024-byte blocks are allowed and
// falls back to checksum mode (NAK) when the sender does not react. The file is received into
// a temporary file beside the target and put in its place before the EOT is acknowledged, so
// a failed transfer leaves an earlier file of that name as it was, and the terminal hears of
// every failure.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "base/unique_fd.h"
#include "fs/fileio.h"
#include "config/log.h"
#include "fs/replacement.h"
#include "protocol/packet.h"
#include "protocol/xmodem.h"
#include "protocol/xmodem_block.h"
#include "io/line.h"
#include "ui/progress.h"

namespace protocol {
namespace {

using namespace xm;

constexpr int kStartTries = 6;
constexpr int kChecksumFromTry = 3;  // the last three start tries ask for checksum mode
constexpr int kReadTries = 10;
constexpr int kErrorsMax = 10;

void Error(const char* text) { config::LogEvent(text, config::kSeverityError, 0); }

int SignedByte(uint8_t b) { return static_cast<int>(static_cast<int8_t>(b)); }

struct Receiver {
  io::Line& line;
  const XmodemTimings& t;
  int file;
  long expected;
  uint8_t* block;
  bool crc = false;
  bool one_k = false;
  int block_size = kSmallBlock;
  uint8_t answer = kNak;
  int got = 0;       // bytes of the last block read
  long written = 0;  // data bytes written to the file

  void Checksum() {
    one_k = false;
    crc = false;
    block_size = kSmallBlock;
    answer = kNak;
  }

  // Sends the answer byte and reads what follows, a block or a control byte.
  int ReadBlock() {
    std::memset(block, 0, kBufferSize + 1);
    line.Write(&answer, 1);
    got = line.Read(block, block_size + BlockOverhead(crc), t.answer_ms, BlockReadShape(crc));
    return got;
  }

  int StartRecvPacket() {
    if (one_k) {
      crc = true;
      block_size = kBigBlock;
      answer = kCrcStart;
    } else {
      Checksum();
    }
    for (int attempt = 0; attempt < kStartTries; ++attempt) {
      if (attempt >= kChecksumFromTry) {
        answer = kNak;
        crc = false;
        block_size = kSmallBlock;
      }
      ModemPause(line);
      if (ReadBlock() == 0) continue;
      if (block[0] == kSoh || block[0] == kStx) return 0;
      if (block[0] == kNak) {
        Checksum();
        continue;
      }
      config::LogError("XM:StartRecvPacket [%d][%x]", got,
                        SignedByte(block[0]));
      SendByte(line, kCan);
      return kXmNotBlock;
    }
    return kXmNothing;
  }

  // After a silence the question is a NAK, whatever the last answer was. Sent again, an
  // ACK would be read by a sender whose EOT was lost as the answer to that EOT: the terminal
  // would take the file for delivered while we still wait for its end.
  int RecvPacket() {
    for (int attempt = 0; attempt < kReadTries; ++attempt) {
      if (ReadBlock() > 0) return 0;
      answer = kNak;
    }
    return kXmNothing;
  }

  // Throws away what is still coming of a broken block until the line has been quiet for its
  // gap, so that the NAK's resend is read from its lead byte. Without it a block that came
  // with a byte too many left that byte in front of every resend, and each of them failed.
  // Bounded by the answer wait, against a sender that never stops.
  void Purge() {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point until = Clock::now() + std::chrono::milliseconds(t.answer_ms);
    const int quiet = std::max(1, line.gap_ms());
    while (Clock::now() < until &&
           line.Read(block, static_cast<int>(kBufferSize), quiet) > 0) {
    }
  }

  // False with the error logged when the block's header or check value is wrong; a repeat
  // of the block just accepted is reported through repeated.
  bool CheckBlock(uint8_t expected_number, bool accepted_any, bool& repeated) {
    repeated = false;
    // A block that lost bytes on the line is refused by its length: the zeros that fill the
    // rest of the buffer could otherwise make up a right check value for shifted data.
    const int length = 3 + block_size + (crc ? 2 : 1);
    if (got != length) {
      config::LogError("XM:DoRecv: short block [%d] of [%d]", got, length);
      return false;
    }
    if (static_cast<uint8_t>(block[1] + block[2]) != 255) {
      Error("XM:DoRecv: ones compliment");
      return false;
    }
    if (block[1] != expected_number) {
      // The sender missed our ACK and sent the block again: ACK it and keep the first copy.
      // Before the first block there is nothing to repeat; block 0 is then a wrong number.
      if (accepted_any && block[1] == static_cast<uint8_t>(expected_number - 1)) {
        repeated = true;
        return true;
      }
      config::LogError("XM:DoRecv: Bytes:[%d] seq#:[%x][%x]", got,
                        SignedByte(block[1]), SignedByte(expected_number));
      return false;
    }
    const uint8_t* data = block + 3;
    if (crc) {
      long received = data[block_size] * 256L + data[block_size + 1];
      long computed = Crc16(data, static_cast<size_t>(block_size));
      if (received != computed) {
        Error("XM:DoRecv: CRC check");
        config::LogError("Bytes:[%d] XM:crc[%ld] crc_check[%ld]", got,
                          received, computed);
        return false;
      }
    } else if (data[block_size] != PacketChecksum(data, block_size)) {
      Error("XM:DoRecv: Checksum");
      return false;
    }
    return true;
  }

  // Receives up to the EOT, which is left unanswered: it is acknowledged only once the file
  // is in place.
  int DoRecv() {
    uint8_t expected_number = 1;
    bool accepted_any = false;
    int errors = 0;
    for (;;) {
      bool error = false;
      if (block[0] == kSoh || block[0] == kStx) {
        if (block[0] == kSoh && block_size == kBigBlock) {
          block_size = kSmallBlock;  // the sender went over to 128-byte blocks
          one_k = false;
        }
        bool repeated = false;
        if (!CheckBlock(expected_number, accepted_any, repeated)) {
          error = true;
        } else if (repeated) {
          answer = kAck;
        } else {
          long amount = block_size;
          if (expected != 0 && written + block_size > expected)
            amount = expected > written ? expected - written : 0;
          if (!fs::WriteAll(file, block + 3, static_cast<size_t>(amount))) {
            Error("XM:DoRecv: File write error");
            SendByte(line, kCan);
            return kXmFileWrite;
          }
          ++expected_number;
          accepted_any = true;
          written += amount;
          errors = 0;
          answer = kAck;
          ui::ShowProgress("", ui::kProgressReceiving, expected, written);
        }
      } else if (block[0] == kEot && got == 1 && (expected == 0 || written >= expected)) {
        return 0;
      } else if (block[0] == kEot) {
        // The sender's EOT comes alone, and after the size it announced. One with more bytes
        // behind it is a block that lost its lead byte (block 4, 260, ... then starts with
        // 0x04) or had it changed by noise; one before the size is a sender that took a
        // doubled ACK for the answer to a block we refused. Taken for the end, either stored
        // a short file as received.
        config::LogError("XM:DoRecv: EOT refused: bytes [%d] written [%ld] of [%ld]", got,
                         written, expected);
        error = true;
      } else if (block[0] == kCan) {
        Error("XM:DoRecv: rcvd CAN");
        return kXmCancelled;
      } else {
        config::LogError("XM:DoRecv: default error [%x]",
                          SignedByte(block[0]));
        error = true;
      }
      if (error) {
        answer = kNak;
        if (++errors >= kErrorsMax) {
          Error("XM:DoRecv: retry error");
          SendByte(line, kCan);
          return kXmRefused;
        }
        Purge();
      }
      if (RecvPacket() != 0) {
        SendByte(line, kCan);
        return kXmNextBlockMissing;
      }
    }
  }
};

}  // namespace

int XmRefuse(io::Line& line) {
  const uint8_t cancel[] = {kCan, kCan};
  line.Write(cancel, sizeof cancel);
  return kXmFileOpen;
}

int XmRecv(io::Line& line, const std::string& path, int big, long size,
           const XmodemTimings& timings, fs::Links links, fs::ExecBits exec) {
  config::LogInfo("XM:Recv [ %s ] [ %ld ]", path.c_str(), size);
  // The file that is to become path; refused here (a directory, a file we may not write, a
  // missing directory) the terminal is told at once, before it sends anything.
  fs::FileReplacement out;
  if (int err = out.Open(path, fs::FileReplacement::Rules::kPlainOpen, links, exec); err != 0) {
    config::LogError("XM:File Open: errno [%d]", err);
    return XmRefuse(line);
  }

  std::unique_ptr<uint8_t[]> block = NewBlockBuffer();
  if (!block) {
    Error("XM:Malloc Error");
    return kXmNoMemory;
  }
  Receiver r{line, timings, out.fd(), size, block.get()};
  r.one_k = big == 1;

  int result = r.StartRecvPacket();
  if (result != 0) {
    int err = errno;
    out.Discard(false);
    config::LogError("XM:StartRecvPacket errno [%d] rc [%d]", err,
                      result);
    return result;
  }
  ui::ShowProgress(path, ui::kProgressReceiving, size, 0);
  result = r.DoRecv();
  int err = errno;
  bool changed = r.written > 0;
  if (result == 0) {
    // The EOT came: cut the file to what was received (an in-place target may hold older,
    // longer content), put it in place, and only then acknowledge.
    const char* step = "ftruncate";
    err = ::ftruncate(out.fd(), r.written) != 0 ? errno : out.Commit(step);
    if (err == 0) {
      SendByte(line, kAck);
    } else {
      config::LogError("XM:File Save: %s errno [%d] [%s]", step, err,
                        path.c_str());
      SendByte(line, kCan);
      result = kXmFileWrite;
      changed = true;
    }
  }
  if (result != 0) out.Discard(changed);
  ui::ShowProgress(path, ui::kProgressReceiving, size, -1);
  if (result == 0)
    config::LogInfo("RECV SUCCESSFUL");
  else
    config::LogInfo("RECV ERROR  RC : %d  ERRNO : %d", result, err);
  return result;
}

}  // namespace protocol
