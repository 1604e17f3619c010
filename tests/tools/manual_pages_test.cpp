// The manual pages and the programs' own --help name the same options: an option added to one
// and not to the other fails here. Each program's --version names it and the project's version.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <set>
#include <string>

#include "support/ip_server.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;

// The options a text names: every --long-option, and the one-letter capital switches
// (-V, -I<name>) that dockrun keeps from its command line of old.
std::set<std::string> Options(const std::string& text) {
  std::set<std::string> found;
  static const std::regex long_option("(^|[^A-Za-z0-9-])(--[a-z][a-z0-9-]*)");
  static const std::regex switch_option("(^|[\\s\\[|])(-[A-Z])(?=[a-z<\\s\\]]|$)");
  for (const std::regex* re : {&long_option, &switch_option})
    for (std::sregex_iterator i(text.begin(), text.end(), *re), end; i != end; ++i)
      found.insert((*i)[2]);
  return found;
}

// The page as a reader sees its words: roff's "\-" is a dash, font changes go.
std::string PageText(const std::string& roff) {
  std::string text = std::regex_replace(roff, std::regex("\\\\f[BIRP]"), "");
  return std::regex_replace(text, std::regex("\\\\-"), "-");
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
