#pragma once
// Framing of the terminal's command packets and the PC's replies.
#include <cstddef>
#include <cstdint>

#include "base/control_bytes.h"

namespace protocol {

using base::kAck;
using base::kCan;
using base::kEot;
using base::kEtx;
using base::kNak;
using base::kSoh;
using base::kStx;

// The 8-bit sum of count bytes, wrapping modulo 256; 0 for a count of 0 or less.
uint8_t PacketChecksum(const uint8_t* bytes, long count);

}  // namespace protocol
