// The log lines of the file-system calls: a failed copy, the [access] entries left out, a
// refused path.
#include "config/fs_log.h"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "ui/memory_window.h"

using testing_support::Exists;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

class FsLogTest : public ::testing::Test {
 protected:
  void SetUp() override { ui::SetMainWindow(&window_); }
  void TearDown() override { ui::SetMainWindow(nullptr); }
  bool Logged(const std::string& text) const {
    for (const std::string& line : window_.ListLines())
      if (line.find(text) != std::string::npos) return true;
    return false;
  }

  TempDir dir_;
  ui::MemoryWindow window_;
};

TEST_F(FsLogTest, OpenFailuresAreLoggedTwice) {
  WriteFile(dir_ / "src", "x");
  EXPECT_EQ(config::DoCopy(dir_ / "absent", dir_ / "dst", false), fs::kCopySourceFailed);
  EXPECT_TRUE(Logged("DoCopy CreateFile[S] Err: 2"));
  EXPECT_TRUE(Logged(dir_ / "absent"));
  EXPECT_FALSE(Exists(dir_ / "dst"));

  EXPECT_EQ(config::DoCopy(dir_ / "src", dir_ / "nodir/dst", false), fs::kCopyTargetFailed);
  EXPECT_TRUE(Logged("DoCopy CreateFile[T] Err: 2"));
  EXPECT_TRUE(Logged(dir_ / "nodir/dst"));

  ::mkdir((dir_ / "sub").c_str(), 0755);
  EXPECT_EQ(config::DoCopy(dir_ / "sub", dir_ / "dst", false), fs::kCopySourceFailed);
  EXPECT_TRUE(Logged("DoCopy CreateFile[S] Err: 21"));
  EXPECT_EQ(window_.ListCount(), 6);
  for (const std::string& line : window_.ListLines()) EXPECT_EQ(line.substr(0, 6), "ERR:  ");
}

// A copy that succeeds, and one that gives up on a destination locked throughout, log nothing.
TEST_F(FsLogTest, DoneOrLockedCopiesAreNotLogged) {
  WriteFile(dir_ / "same", "precious");
  EXPECT_EQ(config::DoCopy(dir_ / "same", dir_ / "copy", false), 0);
  fs::CopyTimings quick;
  quick.lock_attempts = 2;
  quick.lock_pause = std::chrono::milliseconds(10);
  EXPECT_EQ(config::DoCopy(dir_ / "same", dir_ / "same", false, quick), fs::kCopyTargetLocked);
  EXPECT_EQ(window_.ListCount(), 0);
}

TEST_F(FsLogTest, AccessEntriesLeftOutAndRefusedPathsAreLogged) {
  ASSERT_EQ(::mkdir((dir_ / "root").c_str(), 0755), 0);
  WriteFile(dir_ / "file.txt", "x");
  ASSERT_EQ(::symlink("root", (dir_ / "link").c_str()), 0);
  const fs::AccessPolicy policy =
      config::MakeAccessPolicy(dir_ / "file.txt;" + dir_ / "later;" + dir_ / "root", "");
  EXPECT_EQ(policy.roots.size(), 2u);
  config::LogAccessDenied("SEND", dir_ / "link/x");
  const std::string d = dir_.path().substr(0, dir_.path().size() - 1);
  const std::vector<std::string> expected = {
      "[access] root is no directory, left out: " + dir_ / "file.txt",
      "[access] root does not exist: " + d + "/later",
      "ACCESS DENIED: SEND " + dir_ / "link/x" + " -> " + d + "/root/x",
  };
  const std::vector<std::string> lines = window_.ListLines();
  ASSERT_EQ(lines.size(), expected.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].substr(0, 6), "ERR:  ");
    EXPECT_NE(lines[i].find(expected[i]), std::string::npos) << lines[i];
  }
}

}  // namespace
