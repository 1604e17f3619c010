#pragma once
// What the XMODEM sender and receiver share: control bytes, block sizes, the block buffer
// and the one-byte writes.
#include <cstdint>
#include <memory>
#include <new>

#include "io/transport.h"
#include "protocol/packet.h"

namespace io {
class Line;
}

namespace protocol {
namespace xm {

// The control bytes SOH, STX, EOT, ACK, NAK and CAN are those of the packet framing.
inline constexpr uint8_t kCrcStart = 'C';

inline constexpr int kSmallBlock = 128;
inline constexpr int kBigBlock = 1024;
inline constexpr size_t kBufferSize = 1048;  // the largest block with its header and CRC

// The header of a block (lead byte, number, complement) and its check bytes.
inline constexpr int BlockOverhead(bool crc) { return 3 + (crc ? 2 : 1); }

// The read of a block: one whose lead byte is SOH is a 128-byte block, whole at its length,
// so that it never takes what follows it even when a 1024-byte block was asked for.
inline io::ReadShape BlockReadShape(bool crc) {
  return {kSoh, static_cast<size_t>(kSmallBlock + BlockOverhead(crc))};
}

// The block buffer of one transfer; nullptr when memory is short.
inline std::unique_ptr<uint8_t[]> NewBlockBuffer() {
  return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[kBufferSize + 1]());
}

void SendByte(io::Line& line, uint8_t byte);
// The pause a modem needs before each block or answer byte.
void ModemPause(io::Line& line);

}  // namespace xm
}  // namespace protocol
