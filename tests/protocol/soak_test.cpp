// Thousands of commands in one call: the program must end the run holding what it held after
// the first few (descriptors, threads, child processes; memory within a small margin), and
// answer every one of them correctly. The count is small here; bench/soak.sh runs 10,000.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "line_fixture.h"
#include "support/proc_stats.h"

namespace testing_support {
namespace {

using namespace std::chrono_literals;

class Soak : public LineTest {};

// The end of the program's activity list, for a failure's message.
std::string LastLines(const std::string& output, size_t lines = 12) {
  size_t at = output.size();
  for (size_t n = 0; n <= lines && at > 0; ++n) at = output.rfind('\n', at - 1);
  return at == std::string::npos ? output : output.substr(at + 1);
}

// Sanitizers hold freed memory in quarantine, so the resident size says little there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kMemoryMeasurable = false;
#else
constexpr bool kMemoryMeasurable = true;
#endif

TEST_F(Soak, ManyCommandsLeaveNothingBehind) {
  const int commands = SoakCount("DOCKRUN_SOAK_COMMANDS", 400);
  ::mkdir((home_ / "sub").c_str(), 0755);
  WriteFile(home_ / "a.txt", std::string(3000, 'a'));
  WriteFile(home_ / "run.sh", "#!/bin/sh\nexit 0\n");
  ::chmod((home_ / "run.sh").c_str(), 0755);
  // The fixed pause before every reply, shrunk: the soak is about what the program keeps, not
  // about the line's pace.
  timings_ = "call.reply_pause=1";
  Start();

  // One round of the commands a terminal's day is made of; each reply is known exactly, so
  // that a read ends with its last byte.
  int call_number = 0;
  auto round = [&](int i) {
    struct Step {
      std::string body, reply;
    };
    const Step steps[] = {
        {"VERSION", Reply('0', "V5.05")},
        {"GETCALLNO", ""},
        {"CWD,sub", Reply('0', "")},
        {"COPY,../a.txt,b.txt", Reply('0', "COPY SUCCESSFUL")},
        {"APPEND,b.txt,c.txt", Reply('0', "APPEND SUCCESSFUL")},
        {"DELETE,b.txt", Reply('0', "DELETE SUCCESSFUL")},
        {"DELETE,c.txt", Reply('0', "DELETE SUCCESSFUL")},
        {"CWD,..", Reply('0', "")},
        {"SYSTEM,run.sh,x", Reply('0', "0000DONE")},
    };
    Step step = steps[i % (sizeof steps / sizeof steps[0])];
    if (step.body == "GETCALLNO") step.reply = Reply('0', "CALL:" + std::to_string(++call_number));
    child_->Drain();
    line_.Write(Packet(step.body));
    const std::string got = line_.Read(step.reply.size(), 10s);
    EXPECT_EQ(got, step.reply) << "command " << i << ": " << step.body << "\n"
                               << (got == step.reply ? std::string() : LastLines(child_->output()));
    return got == step.reply;
  };

  const int warm_up = 27;  // three rounds: every path has been taken once
  for (int i = 0; i < warm_up; ++i) ASSERT_TRUE(round(i)) << child_->output();
  const ProcessStats before = SettledStatsOf(child_->pid());
  auto start = std::chrono::steady_clock::now();
  int failed = 0;
  for (int i = warm_up; i < warm_up + commands && failed < 5; ++i) failed += round(i) ? 0 : 1;
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const ProcessStats after = SettledStatsOf(child_->pid());
  std::printf("soak: %d commands in %.1f s; before: %s; after: %s\n", commands, seconds,
              Describe(before).c_str(), Describe(after).c_str());
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(after.fds, before.fds);
  EXPECT_EQ(after.threads, before.threads);
  EXPECT_EQ(after.children, 0) << "every program started was waited for";
  if (kMemoryMeasurable) {
    EXPECT_LT(after.rss_kb - before.rss_kb, 1024) << "resident memory grew";
  }
}

// A service answers commands for months in one try of its line: in verbose mode every command
// writes its lines to the activity list, and the program's own memory must not grow with
// them. The warm-up writes more lines than the activity list holds, so that everything the
// program keeps per line is at its size by then. Each command writes two lines; the program
// as it was kept some 130 bytes a line. bench/soak.sh runs 50,000 commands, 100,000 lines.
TEST_F(Soak, VerboseCommandsKeepMemoryFlat) {
  const int commands = SoakCount("DOCKRUN_SOAK_VERBOSE_COMMANDS", 3000);
  timings_ = "call.reply_pause=1";
  interchardelay_ = 1;
  Start("", {"-V"});
  // A packet as long as one gets, so that each command writes much: its "Bytes In" line
  // carries the whole body.
  const std::string body = "VERSION,," + std::string(100, 'x');
  const std::string reply = Reply('0', "V5.05");
  auto version = [&](int i) {
    child_->Drain();
    line_.Write(Packet(body));
    const std::string got = line_.Read(reply.size(), 10s);
    EXPECT_EQ(got, reply) << "command " << i << "\n" << LastLines(child_->output());
    return got == reply;
  };
  const int warm_up = 600;
  for (int i = 0; i < warm_up; ++i) ASSERT_TRUE(version(i));
  auto lines_written = [&] {
    return static_cast<size_t>(
        std::count(child_->output().begin(), child_->output().end(), '\n'));
  };
  const size_t lines_before = lines_written();
  const ProcessStats before = SettledStatsOf(child_->pid());
  const auto start = std::chrono::steady_clock::now();
  int failed = 0;
  for (int i = 0; i < commands && failed < 5; ++i) failed += version(warm_up + i) ? 0 : 1;
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Every command writes a line in and a line out.
  const size_t expected_lines = 2 * static_cast<size_t>(commands);
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (lines_written() - lines_before < expected_lines && std::chrono::steady_clock::now() < until)
    child_->ReadMore(200ms);
  const ProcessStats after = SettledStatsOf(child_->pid());
  const size_t lines = lines_written() - lines_before;
  std::printf("soak: %d verbose commands, %zu lines in %.1f s; before: %s; after: %s\n",
              commands, lines, seconds, Describe(before).c_str(), Describe(after).c_str());
  EXPECT_EQ(failed, 0);
  EXPECT_GE(lines, expected_lines) << "every command wrote its lines";
  if (kMemoryMeasurable) {
    EXPECT_LT(after.anon_kb - before.anon_kb, 256)
        << "the program's own memory grew with the lines it wrote";
  }
}

}  // namespace
}  // namespace testing_support
