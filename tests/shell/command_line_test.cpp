/*
 * Feeds whole command lines to the parser and checks the resulting switches, including the
 * defaults that remain when a token is unknown, empty or a double-dash option.
 */
#include "shell/command_line.h"

#include <gtest/gtest.h>

using shell::ParseCommandLine;
using shell::Switches;

namespace {

TEST(CommandLine, SwitchesAndTokens) {
  // The line number is the -Z value plus one, so -Z2 gives 3.
  Switches s = ParseCommandLine("-V  -Iport3.ini -Z2");
  EXPECT_EQ(s.debug_level, 2);
  EXPECT_EQ(s.ini_name, "port3.ini");
  EXPECT_EQ(s.line_number, 3);

  s = ParseCommandLine("x -q /v");
  EXPECT_EQ(s.debug_level, 2);
  EXPECT_EQ(s.ini_name, "dockrun.ini");
  EXPECT_EQ(s.line_number, 0);
  EXPECT_FALSE(s.idle_mode);
  EXPECT_FALSE(s.progress_text);

  s = ParseCommandLine("/s -b -z -Zabc");
  EXPECT_TRUE(s.idle_mode);
  EXPECT_TRUE(s.progress_text);
  EXPECT_EQ(s.line_number, 1) << "no digits read as 0";

  s = ParseCommandLine("-Z0");
  EXPECT_EQ(s.line_number, 1);
  s = ParseCommandLine("-Z12x");
  EXPECT_EQ(s.line_number, 13);
}

TEST(CommandLine, LinuxOptionsAreNotSwitches) {
  // The -V inside the path must not raise the level, nor --image set an INI name.
  Switches s = ParseCommandLine("--headless --home=/var/lib/dockrun-Vx --image");
  EXPECT_EQ(s.debug_level, 1);
  EXPECT_EQ(s.ini_name, "dockrun.ini");
}

TEST(CommandLine, TokenKeepsItsFirst127Characters) {
  // The two characters of -I count towards the 127, leaving 125 for the name.
  Switches s = ParseCommandLine("-I" + std::string(200, 'n') + " -V");
  EXPECT_EQ(s.ini_name, std::string(125, 'n'));
  EXPECT_EQ(s.debug_level, 2);
  EXPECT_EQ(ParseCommandLine("-I").ini_name, "dockrun.ini");
  EXPECT_EQ(ParseCommandLine("").debug_level, 1);
}

}  // namespace
