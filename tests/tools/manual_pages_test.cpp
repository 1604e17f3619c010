// The manual pages and the programs' own --help name the same options: an option added to one
// and not to the other fails here. Each program's --version names it and the project's version.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>

#include "support/ip_server.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;

bool Lower(char c) { return c >= 'a' && c <= 'z'; }
bool Upper(char c) { return c >= 'A' && c <= 'Z'; }
bool Digit(char c) { return c >= '0' && c <= '9'; }

// The options a text names: every --long-option, and the one-letter capital switches
// (-V, -I<name>) that dockrun keeps from its command line of old. (Hand-scanned: GCC 12's
// <regex> trips its own uninitialised-use warning under the sanitizers.)
std::set<std::string> Options(const std::string& text) {
  std::set<std::string> found;
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != '-') continue;
    const char before = i == 0 ? ' ' : text[i - 1];
    if (text[i + 1] == '-' && i + 2 < text.size() && Lower(text[i + 2]) &&
        !(Lower(before) || Upper(before) || Digit(before) || before == '-')) {
      size_t end = i + 2;
      while (end < text.size() && (Lower(text[end]) || Digit(text[end]) || text[end] == '-'))
        ++end;
      found.insert(text.substr(i, end - i));
      i = end - 1;
    } else if (Upper(text[i + 1]) &&
               (before == ' ' || before == '\n' || before == '[' || before == '|')) {
      const char after = i + 2 < text.size() ? text[i + 2] : ' ';
      if (Lower(after) || after == '<' || after == ' ' || after == '\n' || after == ']')
        found.insert(text.substr(i, 2));
    }
  }
  return found;
}

// The page as a reader sees its words: roff's "\-" is a dash, font changes go.
std::string PageText(const std::string& roff) {
  std::string text;
  for (size_t i = 0; i < roff.size(); ++i) {
    if (roff[i] == '\\' && i + 1 < roff.size() && roff[i + 1] == '-') {
      text += '-';
      ++i;
    } else if (roff[i] == '\\' && i + 2 < roff.size() && roff[i + 1] == 'f') {
      i += 2;  // \fB, \fI, \fR, \fP
    } else {
      text += roff[i];
    }
  }
  return text;
}

std::string OutputOf(const std::vector<std::string>& argv) {
  testing_support::Child child(argv);
  EXPECT_EQ(child.Wait(10s), 0) << argv[0] << ' ' << argv[1];
  return child.output();
}

TEST(ManualPages, NameTheOptionsOfTheirProgramsHelp) {
  const struct {
    const char* page;
    std::string program;
  } programs[] = {{"dockrun.1", testing_support::DockrunBinary()},
                  {"dockterm.1", DOCKTERM_BIN},
                  {"dockipd.1", testing_support::DockipdBinary()}};
  for (const auto& p : programs) {
    SCOPED_TRACE(p.page);
    const std::set<std::string> help = Options(OutputOf({p.program, "--help"}));
    const std::set<std::string> page =
        Options(PageText(testing_support::ReadFile(std::string(DOCKRUN_MAN_DIR "/") + p.page)));
    EXPECT_GE(help.size(), 3u) << "the options were read";
    for (const std::string& o : help) EXPECT_TRUE(page.count(o)) << o << " is not in the page";
    for (const std::string& o : page) EXPECT_TRUE(help.count(o)) << o << " is not in --help";
    EXPECT_TRUE(help.count("--version"));
  }
}

TEST(ManualPages, EveryProgramTellsItsVersion) {
  for (const std::string& program :
       {testing_support::DockrunBinary(), std::string(DOCKTERM_BIN),
        testing_support::DockipdBinary()}) {
    const std::string name = program.substr(program.rfind('/') + 1);
    EXPECT_EQ(OutputOf({program, "--version"}), name + " " DOCKRUN_VERSION "\n");
  }
}

}  // namespace
