#include "config/log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#include <thread>
#include <vector>

#include "config/startup.h"
#include "ui/memory_window.h"
#include "support/temp_dir.h"

using namespace config;
using testing_support::Exists;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

const std::string kStamp = "XM 12/18/26 09:05:03";

TEST(LogFormat, StampIsTwentyCharacters) {
  // tm_year counts from 1900 and tm_mon from 0, so 126 and 11 appear as 26 and 12.
  std::tm t{};
  t.tm_year = 126;
  t.tm_mon = 11;
  t.tm_mday = 18;
  t.tm_hour = 9;
  t.tm_min = 5;
  t.tm_sec = 3;
  EXPECT_EQ(LogStamp(t), kStamp);
  EXPECT_EQ(LogStamp(t).size(), 20u);
}

struct LineCase {
  LogKind kind;
  int code;
  std::string list;
  std::string file;
};

TEST(LogFormat, ListAndFileLinesByteForByte) {
  // The code is right-aligned in five columns and widens rather than being cut, as 123456 shows.
  // "ERR" is padded so that the stamp starts at the same column for both kinds.
  const LineCase cases[] = {
      {LogKind::kInfo, 0, "INFO: " + kStamp + "     0 READY..", "INFO:[" + kStamp + "][    0][READY..]\n"},
      {LogKind::kError, 99, "ERR:  " + kStamp + "    99 READY..", "ERR: [" + kStamp + "][   99][READY..]\n"},
      {LogKind::kInfo, 123456, "INFO: " + kStamp + " 123456 READY..", "INFO:[" + kStamp + "][123456][READY..]\n"},
      {LogKind::kInfo, -12345, "INFO: " + kStamp + " -12345 READY..", "INFO:[" + kStamp + "][-12345][READY..]\n"},
  };
  for (const LineCase& c : cases) {
    EXPECT_EQ(FormatListLine(kStamp, c.kind, "READY..", c.code), c.list);
    EXPECT_EQ(FormatFileLine(kStamp, c.kind, "READY..", c.code), c.file);
  }
}

TEST(LogFormat, LongTextIsCutToFitTheLine) {
  std::string text(400, 't');
  std::string list = FormatListLine(kStamp, LogKind::kInfo, text, 7);
  std::string file = FormatFileLine(kStamp, LogKind::kError, text, 7);
  // Both lines stop at 255 characters, but only the text is shortened. The file line spends 35
  // characters before the text and 2 on "]" and LF, which leaves 218 of the 400; the list line has
  // 33 in front and keeps 222.
  EXPECT_EQ(list.size(), 255u);
  EXPECT_EQ(file.size(), 255u);
  EXPECT_EQ(file.substr(file.size() - 3), "t]\n");
}

// Only a dot in the last path component starts the suffix to replace; dots in directories such as
// ".local" or "tmp.X1" stay. A name without a suffix gets ".arc" appended.
TEST(LogFormat, ArchivePathCutsTheFileNameOnly) {
  EXPECT_EQ(ArchivePath("/data/dockrun.log"), "/data/dockrun.arc");
  EXPECT_EQ(ArchivePath("dockrun3.log"), "dockrun3.arc");
  EXPECT_EQ(ArchivePath("/home/op/.local/dockrun.log"), "/home/op/.local/dockrun.arc");
  EXPECT_EQ(ArchivePath("/tmp/tmp.X1/dockrun.log"), "/tmp/tmp.X1/dockrun.arc");
  EXPECT_EQ(ArchivePath("/var/log/dockrun"), "/var/log/dockrun.arc");
}

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::SetMainWindow(&window_);
    Startup().debug_level = 1;
  }
  void TearDown() override {
    ui::SetMainWindow(nullptr);
    SetLogFile("", kLogOff);
  }
  TempDir dir_;
  // Built from dir_, so it must be declared after it.
  std::string log_ = dir_ / "dockrun.log";
  ui::MemoryWindow window_;
};

TEST_F(LogTest, FileLinesEndInCrLfAndListGetsEveryLine) {
  SetLogFile(log_, kLogAppend);
  LogEvent("READY..", kSeverityInfo, 0);
  LogEvent("COMM OPEN FAILED", kSeverityError, -1);
  std::string file = ReadFile(log_);
  std::istringstream in(file);
  std::string first, second;
  std::getline(in, first);
  std::getline(in, second);
  EXPECT_EQ(first.substr(0, 6), "INFO:[");
  // Six characters of kind and bracket plus the 20 of the stamp put the code field at offset 26.
  // getline removes the LF and leaves the CR.
  EXPECT_EQ(first.substr(26), "][    0][READY..]\r");
  EXPECT_EQ(second.substr(0, 6), "ERR: [");
  EXPECT_EQ(second.substr(26), "][   -1][COMM OPEN FAILED]\r");
  // The 2 stands for the line feeds getline took, so the file holds these two lines and nothing
  // else.
  EXPECT_EQ(file.size(), first.size() + second.size() + 2);
  ASSERT_EQ(window_.ListCount(), 2);
  EXPECT_EQ(window_.ListLines()[1].substr(0, 6), "ERR:  ");
}

TEST_F(LogTest, ModeOffTouchesNoFile) {
  SetLogFile(log_, kLogOff);
  LogEvent("READY..", kSeverityInfo, 0);
  EXPECT_FALSE(Exists(log_));
  EXPECT_EQ(window_.ListCount(), 1);
}

TEST_F(LogTest, ListKeepsTheNewestThousandLines) {
  for (int i = 1; i <= 1001; ++i) LogEventF(kSeverityInfo, i, "line %d", i);
  std::vector<std::string> lines = window_.ListLines();
  ASSERT_EQ(window_.ListCount(), 1000);
  ASSERT_EQ(lines.size(), 1000u);
  EXPECT_NE(lines.front().find(" line 2"), std::string::npos);
  EXPECT_NE(lines.back().find(" line 1001"), std::string::npos);
}

TEST_F(LogTest, ArchivesOnlyPastTheLimit) {
  SetLogFile(log_, kLogAppend);
  // Exactly 120000 bytes do not trigger archiving; 120001 do. The size is checked before the new
  // line is written, which is why the archive holds only the old bytes and "second" opens the
  // fresh log.
  WriteFile(log_, std::string(120000, 'a'));
  LogEvent("first", kSeverityInfo, 0);
  EXPECT_FALSE(Exists(dir_ / "dockrun.arc"));
  EXPECT_GT(ReadFile(log_).size(), 120000u);

  WriteFile(log_, std::string(120001, 'b'));
  LogEvent("second", kSeverityInfo, 0);
  EXPECT_EQ(ReadFile(dir_ / "dockrun.arc"), std::string(120001, 'b'));
  std::string fresh = ReadFile(log_);
  EXPECT_EQ(fresh.substr(0, 6), "INFO:[");
  EXPECT_EQ(fresh.substr(26), "][    0][second]\r\n");
}

TEST_F(LogTest, FailedArchiveKeepsTheLogAndLogsOnce) {
  SetLogFile(log_, kLogAppend);
  WriteFile(log_, std::string(120001, 'c'));
  ::mkdir((dir_ / "dockrun.arc").c_str(), 0755);  // the archive cannot be written
  LogEvent("main line", kSeverityInfo, 0);

  std::string file = ReadFile(log_);
  EXPECT_EQ(file.substr(0, 120001), std::string(120001, 'c'));
  std::istringstream in(file.substr(120001));
  std::string l1, l2, l3, extra;
  std::getline(in, l1);
  std::getline(in, l2);
  std::getline(in, l3);
  EXPECT_NE(l1.find("[DoCopy CreateFile[T] Err: 21]"), std::string::npos) << l1;
  EXPECT_NE(l2.find(std::string("[") + (dir_ / "dockrun.arc") + "]"), std::string::npos) << l2;
  EXPECT_NE(l3.find("[main line]"), std::string::npos) << l3;
  EXPECT_FALSE(std::getline(in, extra));

  std::vector<std::string> list = window_.ListLines();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_NE(list[0].find("main line"), std::string::npos);
  EXPECT_EQ(list[1].substr(0, 6), "ERR:  ");
  EXPECT_NE(list[1].find("DoCopy CreateFile[T] Err: 21"), std::string::npos);
}

TEST_F(LogTest, MissingLogDirectorySwitchesFileLoggingOff) {
  std::string log = dir_ / "absent/dockrun.log";
  SetLogFile(log, kLogAppend);
  // Catch standard error in a file for the length of the call.
  std::string err_path = dir_ / "stderr";
  // Keeps the real standard error so that it can be put back before any check reports.
  int saved = ::dup(2);
  int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ::dup2(err, 2);
  LogEvent("first", kSeverityInfo, 0);
  LogEvent("second", kSeverityInfo, 0);
  ::dup2(saved, 2);
  ::close(err);
  ::close(saved);

  std::string said = ReadFile(err_path);
  // 59 characters are exactly one message: 26 up to the stamp's end, 9 for the code field, 22 of
  // text and 2 to close. The second event adds none because the first failure turned the mode off.
  ASSERT_EQ(said.size(), 59u) << said;
  EXPECT_EQ(said.substr(0, 6), "INFO:[");
  EXPECT_EQ(said.substr(26), "][    2][Couldn't open log file]\n");
  EXPECT_EQ(LogMode(), kLogOff);
  EXPECT_EQ(window_.ListCount(), 2);
}

TEST_F(LogTest, ThreadsNeverInterleaveOrLoseLines) {
  SetLogFile(log_, kLogAppend);
  constexpr int kThreads = 4;
  // A line takes at most 59 bytes here, so 1600 lines stay under 94,400.
  constexpr int kLines = 400;  // stays below the archive limit
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      // t is captured by value because the loop goes on changing it while the threads run.
      for (int i = 0; i < kLines; ++i) LogEventF(kSeverityInfo, t, "thread %d line %d end", t, i);
    });
  for (std::thread& th : threads) th.join();

  std::istringstream in(ReadFile(log_));
  std::string line;
  int next[kThreads] = {};
  int total = 0;
  while (std::getline(in, line)) {
    int t = -1, i = -1;
    ASSERT_EQ(line.back(), '\r');
    // The text's bracket is at offset 34: 28 up to the code, 5 for the code and 1 for its closing
    // bracket.
    ASSERT_EQ(std::sscanf(line.c_str() + 28 + 6, "[thread %d line %d end]", &t, &i), 2) << line;
    // Lines of different threads may mix freely, but each thread's own numbers must rise without a
    // gap.
    ASSERT_EQ(i, next[t]) << "thread " << t << " lost or reordered a line";
    ++next[t];
    ++total;
  }
  EXPECT_EQ(total, kThreads * kLines);
  EXPECT_EQ(window_.ListCount(), 1000);
  EXPECT_EQ(window_.ListLines().size(), 1000u);
}

}  // namespace
