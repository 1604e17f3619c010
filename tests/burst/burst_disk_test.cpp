// Burst receive when the disk refuses the streams: the program may write no file beyond a
// few KiB, or its working directory is a full disk.
#include <chrono>
#include <string>
#include <thread>

#include "burst_fixture.h"
#include "support/small_disk.h"

namespace testing_support {
namespace {

using namespace std::chrono_literals;

std::string Data(size_t n, char first = 'A') {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += static_cast<char>(first + i % 26);
  return s;
}

size_t Occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A stream cut at the limit is kept under a name that says so, is not reported as received,
// and gives one error line, not one per chunk; the next stream that fits is stored as ever.
TEST_F(BurstTest, AStreamCutShortIsKeptAsIncomplete) {
  file_size_limit_kib_ = 4;
  Start(std::nullopt);
  const std::string data = Data(10000);
  line_.Write(kStx + data + kEtx);
  const std::string aside = StreamFile(1) + ".incomplete";
  ASSERT_TRUE(SeeOutput("INCOMPLETE STREAM KEPT AS: " + aside)) << Output();
  EXPECT_EQ(ReadFile(aside), data.substr(0, 4096));
  EXPECT_FALSE(Exists(StreamFile(1)));
  EXPECT_EQ(Occurrences(Output(), "FILE WRITE ERROR"), 1u) << Output();
  EXPECT_EQ(Output().find("RECEIVED 10000 Bytes"), std::string::npos) << Output();

  const std::string small = Data(500, 'a');
  line_.Write(kStx + small + kEtx);
  ASSERT_TRUE(SeeOutput("RECEIVED 500 Bytes")) << Output();
  EXPECT_EQ(ReadFile(StreamFile(2)), small);
}

// On a full disk nothing of a stream is stored: no empty stream files are left behind.
TEST_F(BurstTest, StreamsThatCannotBeStoredLeaveNoFiles) {
  SmallDisk disk(64 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << "no tmpfs mount here";
  disk.Fill("filler");
  Start(std::nullopt, "workdir=" + disk.path() + "\r\n");
  for (long call = 1; call <= 2; ++call) {
    line_.Write(kStx + Data(3000) + kEtx);
    const std::string file = disk / ("krvburst.0000" + std::to_string(call));
    ASSERT_TRUE(SeeOutput("STREAM NOT STORED: " + file)) << Output();
    EXPECT_FALSE(Exists(file));
    EXPECT_FALSE(Exists(file + ".incomplete"));
    EXPECT_EQ(Occurrences(Output(), "FILE WRITE ERROR"), static_cast<size_t>(call)) << Output();
  }
  EXPECT_EQ(EntryCount(disk.path()), 1u) << "only the filler";
}

// Local Append onto a collecting file that cannot take the whole stream: the collecting file
// keeps its earlier length and the stream file stays.
TEST_F(BurstTest, AnAppendThatDoesNotFitLeavesTheCollectingFile) {
  const std::string earlier = Data(3000, 'a');
  WriteFile(home_ / "all.dat", earlier);
  file_size_limit_kib_ = 4;
  Start("destination=1\r\n", "iptank=all.dat\r\n");
  const std::string data = Data(2000);
  line_.Write(kStx + data + kEtx);
  ASSERT_TRUE(SeeOutput("APPEND FAILED RC:-4")) << Output();
  EXPECT_EQ(ReadFile(home_ / "all.dat"), earlier);
  EXPECT_EQ(ReadFile(StreamFile(1)), data);
}

}  // namespace
}  // namespace testing_support
