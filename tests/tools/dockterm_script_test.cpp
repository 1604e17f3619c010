// Script checking: what each line becomes is seen through the program tests; here, which
// lines are accepted, and the byte lists of raw.
#include "dockterm/script.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace std::string_literals;

namespace dockterm {
namespace {

// Hex pairs may touch each other or a quoted part, in either case, so `"NO CARRIER"0d0a` yields
// the text followed by CR and LF. Empty arguments parse to no bytes; refusing an empty raw is left
// to ParseScript.
TEST(DocktermScript, ReadsRawBytesAsHexAndQuotedText) {
  struct Case {
    const char* args;
    // A std::string, since one case holds a NUL: with the s suffix on its literal the z after \0
    // still counts.
    std::string bytes;
  } cases[] = {
      {"2b 2b 2b", "+++"},
      {"022B", "\x02\x2B"s},
      {R"("+++")", "+++"},
      {R"(02 "VERSION" 26)", "\x02VERSION\x26"s},
      {R"("NO CARRIER"0d0a)", "NO CARRIER\r\n"},
      {R"("a\"b\\c\x02\r\n\t\0z")", "a\"b\\c\x02\r\n\t\0z"s},
      {"", ""},
  };
  for (const Case& c : cases) {
    std::string bytes, error;
    EXPECT_TRUE(ParseRawBytes(c.args, &bytes, &error)) << c.args << ": " << error;
    EXPECT_EQ(bytes, c.bytes) << c.args;
  }
  // In the last entry the backslash escapes the closing quote, so the text never ends.
  for (const char* bad : {"2", "2b2", "0x02", "zz", R"("abc)", R"("a\q")", R"("\x4")", R"("a\)"}) {
    std::string bytes, error;
    EXPECT_FALSE(ParseRawBytes(bad, &bytes, &error)) << bad;
    EXPECT_FALSE(error.empty()) << bad;
  }
}

TEST(DocktermScript, SkipsCommentsAndBlanksAndKeepsLineNumbers) {
  std::vector<Step> steps;
  std::string error;
  // Line ends are mixed and the last line has none. Blanks around a line are dropped, those inside
  // it kept.
  ASSERT_TRUE(ParseScript("# set-up\r\n\r\n  VERSION  \r\nCWD,+/tmp dir\n\t# indented\n"
                          "raw 2b 2b 2b\nsleep 10\nack\nDIR,*.*\nsend a.txt  R.TXT\n"
                          "recv R.TXT\tb.txt\ndbin a R",
                          &steps, &error))
      << error;
  ASSERT_EQ(steps.size(), 9u);
  const std::pair<int, const char*> expected[] = {
      {3, "VERSION"},   {4, "CWD,+/tmp dir"},       {6, "raw 2b 2b 2b"},
      {7, "sleep 10"},  {8, "ack"},                 {9, "DIR,*.*"},
      {10, "send a.txt  R.TXT"}, {11, "recv R.TXT\tb.txt"}, {12, "dbin a R"},
  };
  for (size_t i = 0; i < steps.size(); ++i) {
    EXPECT_EQ(steps[i].line, expected[i].first);
    EXPECT_EQ(steps[i].source, expected[i].second);
    EXPECT_TRUE(steps[i].run);
  }
  // steps still holds the nine from above, so this also checks that parsing replaces the old
  // contents.
  ASSERT_TRUE(ParseScript("", &steps, &error));
  EXPECT_TRUE(steps.empty());
}

TEST(DocktermScript, RefusesBadLinesNamingTheLine) {
  const std::pair<std::string, const char*> cases[] = {
      {"VERSION\n\nslep 100\n", "line 3: unknown directive 'slep'"},
      {"ack now", "line 1: ack takes no arguments"},
      {"sleep", "line 1: sleep takes"},
      {"sleep -5", "line 1: sleep takes"},
      {"sleep 1s", "line 1: sleep takes"},
      {"raw", "line 1: raw needs at least one byte"},
      {"raw 2", "line 1: hex bytes"},
      {"send a.txt", "line 1: send takes two names without blanks: LOCAL REMOTE"},
      {"recv R.TXT b.txt c", "line 1: recv takes two names without blanks: REMOTE LOCAL"},
      {"dbin", "line 1: dbin takes two names"},
      {"send a.txt R,X", "line 1: REMOTE may not hold ','"},
      {"VERSION\n" + std::string(127, 'A'), "line 2: a packet body holds at most 126"},
  };
  for (const auto& [script, message] : cases) {
    std::vector<Step> steps;
    std::string error;
    EXPECT_FALSE(ParseScript(script, &steps, &error)) << script;
    // rfind at position 0 is a prefix test, so a message may go on after the part given here.
    EXPECT_EQ(error.rfind(message, 0), 0u) << error;
  }
  std::vector<Step> steps;
  std::string error;
  // The longest body accepted; the table above has 127 refused.
  EXPECT_TRUE(ParseScript(std::string(126, 'A'), &steps, &error)) << error;
}

}  // namespace
}  // namespace dockterm
