/*
 * Runs small child programs against a filled tmpfs and under a file size limit, and checks both
 * their exit status and the bytes that reached the file.
 */
#include "support/small_disk.h"

#include <gtest/gtest.h>

#include <chrono>

#include "support/process.h"
#include "support/temp_dir.h"

namespace testing_support {
namespace {

TEST(SmallDisk, FillLeavesNoRoomOrTheRoomAsked) {
  SmallDisk disk(64 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << "no tmpfs mount here (needs root)";
  disk.Fill("filler");
  // The shell takes the argument after the script as $0, so the disk's path needs no quoting
  // inside the script.
  Child full({"/bin/sh", "-c", "printf x > \"$0/a\"", disk.path()});
  EXPECT_NE(full.Wait(std::chrono::seconds(10)), 0);
  EXPECT_EQ(ReadFile(disk / "a"), "");
  SmallDisk roomy(64 * 1024);
  roomy.Fill("filler", 4096);
  Child fits({"/bin/sh", "-c", "printf x > \"$0/a\"", roomy.path()});
  EXPECT_EQ(fits.Wait(std::chrono::seconds(10)), 0);
  EXPECT_EQ(ReadFile(roomy / "a"), "x");
}

TEST(FileSizeLimited, WritesPastTheLimitFailWithoutKillingTheProgram) {
  TempDir dir;
  // dd reports the failed write and goes on to exit with 1; SIGXFSZ would kill it instead.
  Child dd(FileSizeLimited({"/bin/dd", "if=/dev/zero", "of=" + dir / "big", "bs=1024",
                            "count=8"},
                           4),
           -1, {}, -1);
  EXPECT_EQ(dd.Wait(std::chrono::seconds(10)), 1);
  // Blocks of 1024 bytes against 4 KiB: four are written, the fifth fails.
  EXPECT_EQ(ReadFile(dir / "big").size(), 4096u);
}

}  // namespace
}  // namespace testing_support
