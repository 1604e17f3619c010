// The XMODEM sender: the terminal picks CRC or checksum mode by its start byte; 1024-byte
// blocks go out in CRC mode while at least 896 bytes remain, the rest in 128-byte blocks.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "base/unique_fd.h"
#include "config/log.h"
#include "protocol/packet.h"
#include "protocol/xmodem.h"
#include "protocol/xmodem_block.h"
#include "io/line.h"
#include "ui/progress.h"

namespace protocol {
namespace xm {

void SendByte(io::Line& line, uint8_t byte) { line.Write(&byte, 1); }

void ModemPause(io::Line& line) {
  if (line.through_modem()) std::this_thread::sleep_for(std::chrono::milliseconds(35));
}

}  // namespace xm

namespace {

using namespace xm;

constexpr int kTries = 10;
constexpr long kBigBlockFloor = 896;

void Error(const char* text) { config::LogEvent(text, config::kSeverityError, 0); }

struct Sender {
  io::Line& line;
  const XmodemTimings& t;
  int file;
  long size;
  uint8_t* block;
  bool crc = false;
  bool one_k = false;
  int block_size = kSmallBlock;
  uint8_t number = 0;
  long sent = 0;

  // What has come and not been read before a block or EOT goes out answers nothing that is
  // on its way: a doubled ACK, a late "C". Left there it would be read as the answer to the
  // next block, which then counted as acknowledged whatever the receiver said of it (and a
  // refused last block let the EOT through: "SEND SUCCESSFUL" for a file the terminal lacks).
  void DropStaleAnswers() { line.transport().FlushInput(); }

  // One block, up to ten times: 0 on ACK, -200 on CAN, -203 when only NAKs came back, -999
  // when nothing useful did.
  int SendPacket() {
    int result = kXmNothing;
    int length = block_size + BlockOverhead(crc);
    for (int attempt = 0; attempt < kTries; ++attempt) {
      uint8_t answer[2] = {};
      ModemPause(line);
      DropStaleAnswers();
      line.Write(block, length);
      if (line.Read(answer, 1, t.answer_ms) < 1) continue;
      if (answer[0] == kAck) return 0;
      if (answer[0] == kCan) return kXmCancelled;
      if (answer[0] == kNak) result = kXmRefused;
      // Anything else (a late "C") sends the block again without counting as a NAK.
    }
    return result;
  }

  int EndOfFile() {
    for (int attempt = 0; attempt < kTries; ++attempt) {
      uint8_t answer[2] = {};
      DropStaleAnswers();
      SendByte(line, kEot);
      if (line.Read(answer, 1, t.answer_ms) < 1) continue;
      if (answer[0] == kAck) return 0;
      if (answer[0] == kCan) {
        Error("XM:DoSend:comm_read: revd CAN");
        return kXmEotRefused;
      }
    }
    return kXmEotRefused;
  }

  // Reads up to count bytes; fewer only at the end of the file.
  ssize_t ReadChunk(uint8_t* into, size_t count) {
    size_t got = 0;
    while (got < count) {
      ssize_t n = ::read(file, into + got, count - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return -1;
      if (n == 0) break;
      got += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(got);
  }

  int DoSend() {
    for (;;) {
      if (one_k && size - sent < kBigBlockFloor) {
        one_k = false;
        block_size = kSmallBlock;
      }
      uint8_t* data = block + 3;
      ssize_t got = ReadChunk(data, static_cast<size_t>(block_size));
      if (got < 0) {
        config::LogError("XM:DoSend:fread [%d]", errno);
        SendByte(line, kCan);
        return kXmFileRead;
      }
      if (got == 0) return EndOfFile();
      std::memset(data + got, 0, static_cast<size_t>(block_size - got));
      ++number;
      block[0] = one_k ? kStx : kSoh;
      block[1] = number;
      block[2] = static_cast<uint8_t>(255 - number);
      if (crc) {
        uint16_t sum = Crc16(data, static_cast<size_t>(block_size));
        data[block_size] = static_cast<uint8_t>(sum >> 8);
        data[block_size + 1] = static_cast<uint8_t>(sum & 0xff);
      } else {
        data[block_size] = PacketChecksum(data, block_size);
      }
      int rc = SendPacket();
      if (rc != 0) {
        config::LogError("XM:DoSend:SendPacket [%d]", rc);
        SendByte(line, kCan);
        return rc;
      }
      sent += got;
      ui::ShowProgress("", ui::kProgressSending, size, sent);
    }
  }
};

}  // namespace

int XmSend(io::Line& line, const std::string& path, int big, int start_byte,
           const XmodemTimings& timings, fs::Links links) {
  base::UniqueFd file = fs::OpenFile(path, O_RDONLY | O_CLOEXEC, links);
  if (!file) {
    config::LogError("XM:File Open: err [%d][%s]", errno,
                      path.c_str());
    return kXmFileOpen;
  }
  struct stat st {};
  ::fstat(file.get(), &st);
  long size = static_cast<long>(st.st_size);
  config::LogInfo("XM:Send [ %s ] [ %ld ]", path.c_str(), size);
  std::unique_ptr<uint8_t[]> block = NewBlockBuffer();
  if (!block) {
    Error("XM:Malloc Error");
    return kXmNoMemory;
  }
  Sender s{line, timings, file.get(), size, block.get()};
  s.one_k = big == 1;

  uint8_t start[2] = {static_cast<uint8_t>(start_byte), 0};
  if (start_byte < 0 && line.Read(start, 1, timings.start_ms) < 1) {
    Error("XM:Start:Recd Timeout");
    return kXmNothing;
  }
  if (start[0] == kNak) {
    s.one_k = false;
  } else if (start[0] == kCrcStart) {
    s.crc = true;
    s.block_size = s.one_k ? kBigBlock : kSmallBlock;
  } else if (start[0] == kCan) {
    Error("XM:Start:Recd CAN");
    return kXmNothing;
  } else {
    Error("XM:Start:Unknown data");
    return kXmNothing;
  }

  ui::ShowProgress(path, ui::kProgressSending, size, 0);
  int result = s.DoSend();
  int err = errno;
  file.reset();
  ui::ShowProgress(path, ui::kProgressSending, size, -1);
  if (result == 0)
    config::LogInfo("SEND SUCCESSFUL");
  else
    config::LogInfo("SEND ERROR  RC : %d  ERRNO : %d", result, err);
  return result;
}

}  // namespace protocol
