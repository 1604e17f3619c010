#pragma once
// The terminal's side of XMODEM: blocks, their checks, and the two halves of the block
// protocol (sending a file to the PC, receiving one from it) over a Line.
//
// A block is a lead byte (SOH: 128 data bytes, STX: 1024), the block number (1, then +1
// modulo 256), 255 minus the number, the data padded with 0x00, and a check: CRC-16/XMODEM
// high byte first, or the 8-bit sum of the data. The receiver picks the check with its start
// byte: "C" asks for CRC, NAK for the sum.
//
// Kept apart from the command packets in packet.h: nothing here knows about SEND or RECV,
// which is what lets the tests drive these functions against a fake PC directly.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "dockterm/line.h"
#include "dockterm/outcome.h"

namespace dockterm {

inline constexpr unsigned char kSoh = 0x01;
inline constexpr unsigned char kEot = 0x04;
inline constexpr unsigned char kCrcStart = 'C';

inline constexpr size_t kSmallBlock = 128;
inline constexpr size_t kLargeBlock = 1024;

// How the terminal asks to transfer. As a sender: crc1k sends 1024-byte blocks (128-byte ones
// for a tail under 1024), crc128 only 128-byte ones, and checksum ignores "C" start bytes and
// waits for the NAK of a PC that has given up on CRC. As a receiver, crc1k and crc128 both ask
// for CRC and take either block size; checksum asks for the sum.
enum class XmodemMode { kCrc1k, kCrc128, kChecksum };

enum class Check { kCrc, kSum };

const char* ModeName(XmodemMode mode);
bool ParseMode(std::string_view text, XmodemMode* mode);

// Faults a sender can be told to make, so that the tests of the PC's receiver can check its
// recovery. Blocks count from 1 in the order sent, without the modulo-256 wrap of the block
// number. An "after" fault whose N is past the last block strikes in place of the EOT.
struct FaultPlan {
  long repeat_block = 0;             // send this block twice in a row, as when its ACK was lost
  long corrupt_block = 0;            // flip a data byte in this block's first transmission
  std::optional<long> cancel_after;  // once this many blocks are ACKed, send CAN CAN
  std::optional<long> silent_after;  // once this many blocks are ACKed, fall silent

  bool empty() const {
    return repeat_block == 0 && corrupt_block == 0 && !cancel_after && !silent_after;
  }
};

// How long either side waits for the other's next move (an answer to a block, or the next
// block), and the silence within a block that means its rest is lost. Senders and receivers
// commonly use 10 s and 1 s; a test on a fast line shortens them.
struct XmodemWaits {
  int answer_ms = 10000;
  int gap_ms = 1000;
};

struct XmodemSettings {
  XmodemMode mode = XmodemMode::kCrc1k;
  FaultPlan faults;
  XmodemWaits waits;
};

// CRC-16/XMODEM: polynomial 0x1021, initial value 0, no reflection, no final xor.
uint16_t Crc16(std::string_view data);

// The number of bytes a block with this lead byte takes on the line, lead included; 0 when
// the byte leads no block.
size_t BlockLength(unsigned char lead, Check check);

// Fills in a block in place. block holds room for the lead, number, complement, size data
// bytes and the check; its first used bytes of data are already at block + 3, the rest is
// padded here. Lets the sender read the file straight into the buffer it writes.
void SealBlock(char* block, unsigned char number, size_t used, size_t size, Check check);

// A whole block for data (at most size bytes), padded.
std::string BuildBlock(unsigned char number, std::string_view data, size_t size, Check check);

enum class BlockError {
  kNone,
  kLength,      // not as many bytes as the lead byte announces, or no block lead at all
  kComplement,  // the number's complement does not match
  kCheck,       // CRC or sum wrong
};

struct Block {
  unsigned char number = 0;
  std::string_view data;  // points into the parsed bytes
};

BlockError ParseBlock(std::string_view bytes, Check check, Block* block);

struct TransferResult {
  Outcome outcome = Outcome::kOk;
  std::string reason;         // why it failed, for "send failed: REASON"
  long blocks = 0;            // distinct blocks that went through (repeats not counted)
  Check check = Check::kCrc;  // the check the receiver's start byte chose
};

// Sends size bytes read from file_fd as the XMODEM sender. log, when not null, gets one line a
// block. Failures: kFailed for CAN from the PC or too many NAKs, kNoReply for a silent PC (and
// the silent-after fault), kLineError for a broken line, kUsage for a file that cannot be read.
TransferResult XmodemSend(Line& line, int file_fd, uint64_t size, const XmodemSettings& settings,
                          std::FILE* log);

// Receives a file as the XMODEM receiver and writes its first size bytes to out_fd (what
// comes past size is fill and is dropped). kFailed for CAN from the PC, too many bad blocks,
// a block out of sequence or a file shorter than size.
TransferResult XmodemReceive(Line& line, int out_fd, uint64_t size, XmodemMode mode,
                             std::FILE* log, const XmodemWaits& waits = {});

}  // namespace dockterm
