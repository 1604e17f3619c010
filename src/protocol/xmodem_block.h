#pragma once
// What the XMODEM sender and receiver share: control bytes, block sizes, the block buffer
// and the one-byte writes.
#include <cstdint>
#include <memory>
#include <new>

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

// The block buffer of one transfer; nullptr when memory is short.
inline std::unique_ptr<uint8_t[]> NewBlockBuffer() {
  return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[kBufferSize + 1]());
}

void SendByte(io::Line& line, uint8_t byte);
// The pause a modem needs before each block or answer byte.
void ModemPause(io::Line& line);

}  // namespace xm
}  // namespace protocol
