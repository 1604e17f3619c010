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
