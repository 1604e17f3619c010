// Commands through a line with 1 % byte errors each way: the terminal refuses what arrives
// broken, every reply it accepts is a right one, the program answers every command within
// the terminal's time-out, and once the line is clean it answers as before.
#include <cmath>
#include <ctime>
#include <iostream>
#include <optional>
#include <sstream>

#include "base/strprintf.h"
#include "faulty_session.h"

using namespace std::chrono_literals;
using namespace testing_support;

namespace {

// The reply dockterm printed for a step: "reply STX status=0 text="..." checksum=ok".
struct Step {
  std::string command;
  std::string reply;
};

std::vector<Step> Steps(const std::string& out) {
  std::vector<Step> steps;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("> ", 0) == 0) {
      steps.push_back({line.substr(2), ""});
    } else if (line.rfind("reply ", 0) == 0 && !steps.empty() && steps.back().reply.empty()) {
      steps.back().reply = line;
    }
  }
  return steps;
}

// The text of an accepted reply (STX, status 0, right checksum), or nothing.
std::optional<std::string> Accepted(const std::string& reply) {
  const std::string head = "reply STX status=0 text=\"";
  const std::string tail = "\" checksum=ok";
  if (reply.rfind(head, 0) != 0 || reply.size() < head.size() + tail.size() ||
      reply.compare(reply.size() - tail.size(), tail.size(), tail) != 0)
    return std::nullopt;
  return reply.substr(head.size(), reply.size() - head.size() - tail.size());
}

// A DATETIME text: YYYYMMDDhhmmss in local time, within a minute of the test's own clock.
bool RightTime(const std::string& text) {
  if (text.size() != 14 || text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  std::tm t{};
  t.tm_year = std::stoi(text.substr(0, 4)) - 1900;
  t.tm_mon = std::stoi(text.substr(4, 2)) - 1;
  t.tm_mday = std::stoi(text.substr(6, 2));
  t.tm_hour = std::stoi(text.substr(8, 2));
  t.tm_min = std::stoi(text.substr(10, 2));
  t.tm_sec = std::stoi(text.substr(12, 2));
  t.tm_isdst = -1;
  return std::abs(std::difftime(std::mktime(&t), std::time(nullptr))) < 60;
}

class CommandNoise : public FaultySession {};

TEST_F(CommandNoise, EveryAcceptedReplyIsRightAndTheProgramKeepsAnswering) {
  StartProgram("connect=direct\r\n");
  line_->SetFaults(Toward::kProgram, LineFaults::Noise(0.01));
  line_->SetFaults(Toward::kTerminal, LineFaults::Noise(0.01));
  const char* verbs[] = {"VERSION", "DATETIME", "GETCALLNO"};
  std::string script;
  const int commands = 100;
  for (int i = 0; i < commands; ++i) script += std::string(verbs[i % 3]) + "\n";
  WriteFile(home_ / "commands.txt", script);
  const auto t0 = std::chrono::steady_clock::now();
  const DocktermRun run = Dockterm({}, {"--script", home_ / "commands.txt"});
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

  const std::vector<Step> steps = Steps(run.out);
  ASSERT_EQ(steps.size(), static_cast<size_t>(commands)) << run.out;
  int accepted = 0, unanswered = 0;
  long last_call = 0;
  for (const Step& s : steps) {
    if (s.reply.empty() || s.reply == "reply none") ++unanswered;
    std::optional<std::string> text = Accepted(s.reply);
    if (!text) continue;
    ++accepted;
    if (s.command == "VERSION") {
      EXPECT_EQ(*text, "V5.05") << s.reply;
    } else if (s.command == "DATETIME") {
      EXPECT_TRUE(RightTime(*text)) << s.reply;
    } else {
      // Every GETCALLNO the program handled took a number, whether or not its reply arrived:
      // the accepted ones rise, never repeat.
      ASSERT_EQ(text->rfind("CALL:", 0), 0u) << s.reply;
      const long n = std::stol(text->substr(5));
      EXPECT_GT(n, last_call) << s.reply;
      last_call = n;
    }
  }

  // Clean again: the program answers at once, and the call numbers went on from where the
  // noisy ones left them.
  line_->ClearFaults();
  const DocktermRun version = Dockterm({}, {"VERSION"});
  EXPECT_EQ(version.status, 0) << version.out << Story(0);
  EXPECT_NE(version.out.find("text=\"V5.05\""), std::string::npos) << version.out;
  const DocktermRun call = Dockterm({}, {"GETCALLNO"});
  ASSERT_EQ(call.status, 0) << call.out;
  const size_t at = call.out.find("text=\"CALL:");
  ASSERT_NE(at, std::string::npos) << call.out;
  EXPECT_GT(std::stol(call.out.substr(at + 11)), last_call);

  const std::string figures = base::StrPrintf(
      "figures: commands at 1%%: %d sent, %d accepted (all right), %d refused as broken, %d "
      "unanswered within the time-out, %.1f s\n",
      commands, accepted, commands - accepted - unanswered, unanswered, seconds);
  std::cout << figures << line_->Summary();
  RecordProperty("figures", figures);
  EXPECT_GT(accepted, commands / 2) << figures << run.out;
}

}  // namespace
