#pragma once
// XMODEM transfers with the terminal: CRC-16 or checksum blocks of 1024 or 128 bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fs/fileio.h"

namespace io {
class Line;
}

namespace protocol {

// The transfer's times: each answer or block is waited for answer_ms; the sender waits
// start_ms for the receiver's first start byte.
struct XmodemTimings {
  int answer_ms = 5000;
  int start_ms = 30000;
};

// Transfer results besides 0 (done, the EOT acknowledged).
inline constexpr int kXmNotBlock = -1;          // the receiver's first answer was no block
inline constexpr int kXmFileOpen = -2;          // the file cannot be opened
inline constexpr int kXmFileRead = -103;        // send: a read failed; receive: no next block
inline constexpr int kXmNextBlockMissing = -103;
inline constexpr int kXmFileWrite = -104;       // receive: a block could not be written
inline constexpr int kXmNoMemory = -106;
inline constexpr int kXmCancelled = -200;       // the terminal sent CAN
inline constexpr int kXmEotRefused = -201;      // send: the EOT was not acknowledged
inline constexpr int kXmRefused = -203;         // a block answered only by NAKs, or ten bad
                                                // blocks in a row
inline constexpr int kXmNothing = -999;         // no start byte, or nothing in ten tries

// CRC-16/XMODEM: polynomial 0x1021, initial value 0, no reflection, no final XOR.
void BuildCrcTable();
uint16_t Crc16(const uint8_t* data, size_t count);

// Sends the file at path to the terminal; big allows 1024-byte blocks. 0 when the whole
// file went and the EOT was acknowledged, else a negative code.
// start_byte is the terminal's start byte when it has already been read (it came right
// behind the ACK that accepted the transfer), else -1. links: how links on path are treated.
[[nodiscard]] int XmSend(io::Line& line, const std::string& path, int big,
                         int start_byte = -1, const XmodemTimings& timings = {},
                         fs::Links links = fs::Links::kFollow);
// Receives a file from the terminal into path; size is the announced size (0 unknown).
// exec: what the file keeps of the execute bits of the file it replaces.
[[nodiscard]] int XmRecv(io::Line& line, const std::string& path, int big, long size,
                         const XmodemTimings& timings = {},
                         fs::Links links = fs::Links::kFollow,
                         fs::ExecBits exec = fs::ExecBits::kKeep);
// Refuses the file the terminal is about to send, as XmRecv refuses a target it cannot open:
// CAN CAN at once, before the terminal sends anything. Returns XmRecv's code for that, -2.
int XmRefuse(io::Line& line);

}  // namespace protocol
