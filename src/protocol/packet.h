#pragma once
// Framing of the terminal's command packets and the PC's replies.
#include <cstddef>
#include <cstdint>

namespace protocol {

inline constexpr uint8_t kSoh = 0x01;
inline constexpr uint8_t kStx = 0x02;
inline constexpr uint8_t kEtx = 0x03;
inline constexpr uint8_t kEot = 0x04;
inline constexpr uint8_t kAck = 0x06;
inline constexpr uint8_t kNak = 0x15;
inline constexpr uint8_t kCan = 0x18;

// The 8-bit sum of count bytes, wrapping modulo 256; 0 for a count of 0 or less.
uint8_t PacketChecksum(const uint8_t* bytes, long count);

}  // namespace protocol
