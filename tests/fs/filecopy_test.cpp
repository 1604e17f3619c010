#include "fs/filecopy.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>

#include <cerrno>
#include <chrono>
#include <set>

#include "support/small_disk.h"
#include "support/temp_dir.h"

using namespace fs;
using testing_support::Exists;
using testing_support::ReadFile;
using testing_support::SmallDisk;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

class CopyTest : public ::testing::Test {
 protected:
  // DoCopy, keeping what it reports in failure_.
  int Copy(const std::string& source, const std::string& destination, bool append,
           const CopyTimings& timings = {}, Links links = Links::kFollow,
           ExecBits exec = ExecBits::kKeep) {
    return DoCopy(source, destination, append, &failure_, timings, links, exec);
  }
  // Another process holds an exclusive lock on path for hold_ms; returns its pid once it
  // holds the lock.
  pid_t LockInChild(const std::string& path, int hold_ms) {
    int ready[2];
    EXPECT_EQ(::pipe(ready), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
      int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0644);
      ::flock(fd, LOCK_EX);
      char c = 'L';
      (void)!::write(ready[1], &c, 1);
      ::usleep(static_cast<useconds_t>(hold_ms) * 1000);
      ::_exit(0);
    }
    char c;
    EXPECT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);
    ::close(ready[1]);
    return pid;
  }
  // Whether the last copy reported the step, errno and path given.
  void ExpectFailure(CopyFailure::Step step, int error, const std::string& path) const {
    EXPECT_EQ(failure_.step, step);
    EXPECT_EQ(failure_.error, error);
    EXPECT_EQ(failure_.path, path);
  }

  TempDir dir_;
  CopyFailure failure_;
};

TEST_F(CopyTest, ReplacesAndAppends) {
  std::string data(150000, 'x');
  for (size_t i = 0; i < data.size(); i += 7) data[i] = static_cast<char>(i);
  WriteFile(dir_ / "src", data);
  WriteFile(dir_ / "dst", "a much longer earlier content that must go");
  EXPECT_EQ(Copy(dir_ / "src", dir_ / "dst", false), 0);
  EXPECT_EQ(ReadFile(dir_ / "dst"), data);
  EXPECT_EQ(Copy(dir_ / "src", dir_ / "dst", true), 0);
  EXPECT_EQ(ReadFile(dir_ / "dst"), data + data);
  EXPECT_EQ(Copy(dir_ / "src", dir_ / "new", true), 0) << "append creates a missing file";
  EXPECT_EQ(ReadFile(dir_ / "new"), data);
  EXPECT_EQ(failure_.step, CopyFailure::Step::kNone);
}

TEST_F(CopyTest, OpenFailuresAreReportedWithTheirFile) {
  WriteFile(dir_ / "src", "x");
  EXPECT_EQ(Copy(dir_ / "absent", dir_ / "dst", false), kCopySourceFailed);
  ExpectFailure(CopyFailure::Step::kOpenSource, ENOENT, dir_ / "absent");
  EXPECT_FALSE(Exists(dir_ / "dst"));

  EXPECT_EQ(Copy(dir_ / "src", dir_ / "nodir/dst", false), kCopyTargetFailed);
  ExpectFailure(CopyFailure::Step::kOpenTarget, ENOENT, dir_ / "nodir/dst");

  // A directory is no source: it would otherwise give an empty copy reported as done.
  ::mkdir((dir_ / "sub").c_str(), 0755);
  EXPECT_EQ(Copy(dir_ / "sub", dir_ / "dst", false), kCopySourceFailed);
  ExpectFailure(CopyFailure::Step::kOpenSource, EISDIR, dir_ / "sub");

  // A copy that succeeds after a failure reports nothing left over from it.
  EXPECT_EQ(Copy(dir_ / "src", dir_ / "dst", false), 0);
  ExpectFailure(CopyFailure::Step::kNone, 0, "");
}

TEST_F(CopyTest, WaitsForADestinationHeldByAnotherProcess) {
  WriteFile(dir_ / "src", "new content");
  WriteFile(dir_ / "dst", "old");
  pid_t holder = LockInChild(dir_ / "dst", 1500);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Copy(dir_ / "src", dir_ / "dst", false), 0);
  auto waited = std::chrono::steady_clock::now() - start;
  ::waitpid(holder, nullptr, 0);
  EXPECT_GE(waited, std::chrono::milliseconds(1000));
  EXPECT_EQ(ReadFile(dir_ / "dst"), "new content");
}

// Every retry is made, and then the copy gives up.
TEST_F(CopyTest, CopyOntoItselfGivesUpAndLeavesTheFile) {
  WriteFile(dir_ / "same", "precious");
  CopyTimings quick;
  quick.lock_attempts = 10;
  quick.lock_pause = std::chrono::milliseconds(20);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Copy(dir_ / "same", dir_ / "same", false, quick), kCopyTargetLocked);
  auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(10 * 20));
  EXPECT_EQ(ReadFile(dir_ / "same"), "precious");
  EXPECT_EQ(failure_.step, CopyFailure::Step::kNone) << "a locked destination is no failure";
}

std::set<std::string> Names(const std::string& dir) {
  std::set<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d))
      if (std::string name = e->d_name; name != "." && name != "..") names.insert(name);
    ::closedir(d);
  }
  return names;
}

// The disk takes part of the copy and then refuses: the destination is as it was before,
// and nothing of the attempt is left beside it.
TEST_F(CopyTest, ACopyThatRunsOutOfDiskLeavesTheDestinationAsItWas) {
  struct Case {
    bool append;
    bool existed;
  } cases[] = {{false, true}, {false, false}, {true, true}, {true, false}};
  const std::string data(200000, 'n');
  WriteFile(dir_ / "src", data);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "append " << c.append << ", existed " << c.existed);
    SmallDisk disk(256 * 1024);
    if (!disk.mounted()) GTEST_SKIP() << "no tmpfs mount here";
    if (c.existed) WriteFile(disk / "dst", "earlier content");
    disk.Fill("filler", 16 * 1024);
    EXPECT_EQ(Copy(dir_ / "src", disk / "dst", c.append), kCopyShortWrite);
    if (c.existed) {
      EXPECT_EQ(ReadFile(disk / "dst"), "earlier content");
      EXPECT_EQ(Names(disk.path()), (std::set<std::string>{"dst", "filler"}));
    } else {
      EXPECT_EQ(Names(disk.path()), std::set<std::string>{"filler"});
    }
  }
}

// The replaced or extended file keeps its permission bits, or with ExecBits::kDrop all but
// the execute bits.
TEST_F(CopyTest, ExecuteBitsAreKeptOrDropped) {
  struct Case {
    bool append;
    ExecBits exec;
    mode_t mode;
    const char* content;
  } cases[] = {
      {false, ExecBits::kKeep, 0755, "new"},
      {false, ExecBits::kDrop, 0644, "new"},
      {true, ExecBits::kKeep, 0755, "oldnew"},
      {true, ExecBits::kDrop, 0644, "oldnew"},
  };
  WriteFile(dir_ / "src", "new");
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "append " << c.append << ", mode " << std::oct << c.mode);
    WriteFile(dir_ / "tool", "old");
    ASSERT_EQ(::chmod((dir_ / "tool").c_str(), 0755), 0);
    EXPECT_EQ(Copy(dir_ / "src", dir_ / "tool", c.append, {}, Links::kFollow, c.exec), 0);
    struct stat st;
    ASSERT_EQ(::stat((dir_ / "tool").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.mode);
    EXPECT_EQ(ReadFile(dir_ / "tool"), c.content);
  }
}

TEST_F(CopyTest, FileSize) {
  WriteFile(dir_ / "empty", "");
  WriteFile(dir_ / "five", "12345");
  EXPECT_EQ(FileSize(dir_ / "absent"), 0);
  EXPECT_EQ(FileSize(dir_ / "empty"), 0);
  EXPECT_EQ(FileSize(dir_ / "five"), 5);
}

}  // namespace
