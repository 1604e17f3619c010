/*
 * Checks that a substring search ignores letter case in both text and needle, giving 0 when found
 * and -1 when not.
 */
#include "serial/find_nocase.h"

#include <gtest/gtest.h>

namespace {

TEST(FindNocase, Cases) {
  EXPECT_EQ(serial::find_nocase("CONNECT 9600/ARQ", "connect"), 0);
  EXPECT_EQ(serial::find_nocase("OK", "ATH0"), -1);
  // An empty needle counts as found, even in an empty text.
  EXPECT_EQ(serial::find_nocase("", ""), 0);
  EXPECT_EQ(serial::find_nocase("abc", ""), 0);
  EXPECT_EQ(serial::find_nocase("c:\\old\\DataBin\\x.dat", "DATABIN\\"), 0);
  EXPECT_EQ(serial::find_nocase("CP2102 USB to UART Bridge Controller [cp210x] (COM5)", "cp210X"), 0);
  EXPECT_EQ(serial::find_nocase("ab", "abc"), -1);
  // The match starts at offset 2, so 0 is a found flag, not a position.
  EXPECT_EQ(serial::find_nocase("xxab", "AB"), 0);
}

}  // namespace
