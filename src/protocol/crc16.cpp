/*
 * Computes the CRC-16 that XMODEM uses, polynomial 0x1021 from a start value of 0, one byte at a
 * time through a table built on first use.
 */
#include <array>
#include <mutex>

#include "protocol/xmodem.h"

namespace protocol {
namespace {

std::array<uint16_t, 256> MakeTable() {
  std::array<uint16_t, 256> table{};
  for (unsigned i = 0; i < 256; ++i) {
    uint16_t crc = static_cast<uint16_t>(i << 8);
    for (int bit = 0; bit < 8; ++bit)
      crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
    table[i] = crc;
  }
  return table;
}

// Built once; BuildCrcTable only makes sure that has happened before the first transfer.
const std::array<uint16_t, 256>& Table() {
  static const std::array<uint16_t, 256> table = MakeTable();
  return table;
}

}  // namespace

void BuildCrcTable() { (void)Table(); }

uint16_t Crc16(const uint8_t* data, size_t count) {
  const auto& table = Table();
  uint16_t crc = 0;
  // The high byte mixed with the data byte picks the entry: from 0, a byte 0x01 gives table[1],
  // 0x1021.
  for (size_t i = 0; i < count; ++i)
    crc = static_cast<uint16_t>(table[((crc >> 8) ^ data[i]) & 0xff] ^ (crc << 8));
  return crc;
}

}  // namespace protocol
