/*
 * Sums a run of bytes into one.
 */
#include "protocol/packet.h"

namespace protocol {

uint8_t PacketChecksum(const uint8_t* bytes, long count) {
  uint8_t sum = 0;
  // The cast drops the carry: 0xFF + 2 gives 1.
  for (long i = 0; i < count; ++i) sum = static_cast<uint8_t>(sum + bytes[i]);
  return sum;
}

}  // namespace protocol
