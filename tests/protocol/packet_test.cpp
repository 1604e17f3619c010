/*
 * Calls the checksum function directly, without a line or a running program, to pin its modulo-256
 * sum.
 */
#include "protocol/packet.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(PacketChecksum, EightBitSumThatWraps) {
  std::string body = "0VERSION";
  EXPECT_EQ(protocol::PacketChecksum(reinterpret_cast<const uint8_t*>(body.data()),
                                     static_cast<long>(body.size())),
            static_cast<uint8_t>(0x30 + 0x56 + 0x45 + 0x52 + 0x53 + 0x49 + 0x4f + 0x4e));
  const uint8_t ff[] = {0xff, 0xff, 0x03};
  // 0xff + 0xff + 0x03 is 0x201; only the low byte stays.
  EXPECT_EQ(protocol::PacketChecksum(ff, 3), 0x01);
  EXPECT_EQ(protocol::PacketChecksum(ff, 0), 0);
  // A negative length sums nothing, like zero.
  EXPECT_EQ(protocol::PacketChecksum(ff, -4), 0);
}

}  // namespace
