/*
 * Turns raw fuzz bytes into arrivals, clamping lengths so that no input is rejected.
 */
#include "support/arrivals.h"

namespace fuzz {

std::vector<std::string> SplitArrivals(const uint8_t* data, size_t size) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < size) {
    size_t len = static_cast<size_t>(data[pos]) << 8;
    // A lone last byte counts as the high half: 00 02 41 42 00 gives "AB", then an empty arrival.
    if (pos + 1 < size) len |= data[pos + 1];
    pos += 2;
    if (pos > size) pos = size;
    const size_t take = std::min(len, size - pos);
    out.emplace_back(reinterpret_cast<const char*>(data) + pos, take);
    pos += take;
  }
  return out;
}

uint8_t TakeByte(const uint8_t*& data, size_t& size) {
  if (size == 0) return 0;
  --size;
  return *data++;
}

}  // namespace fuzz
