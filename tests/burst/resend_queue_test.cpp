// The resend queue over a real working directory: which files join at the start and in
// what order, and the waits after failed tries.
#include "burst/resend_queue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace testing_support {
namespace {

std::vector<std::string> Names(burst::ResendQueue& q, const std::string& dir) {
  std::vector<std::string> names;
  while (!q.empty()) {
    names.push_back(q.front().path.substr(dir.size()));
    q.PopFront();
  }
  return names;
}

TEST(ResendQueue, EarlierFilesJoinOldestFirst) {
  const struct {
    const char* name;
    std::vector<std::string> files;  // created with a byte each
    std::vector<std::string> order;
  } cases[] = {
      {"call numbers", {"krvburst.00010", "krvburst.00002", "krvburst.00100"},
       {"krvburst.00002", "krvburst.00010", "krvburst.00100"}},
      // The numbers ran round from 99999 to 1: the oldest are the high ones.
      {"across the wrap", {"krvburst.00002", "krvburst.99999", "krvburst.00001", "krvburst.99998"},
       {"krvburst.99998", "krvburst.99999", "krvburst.00001", "krvburst.00002"}},
      // Older streams moved aside for a new one of the same number come before it.
      {"moved aside", {"krvburst.00007", "krvburst.00007.2", "krvburst.00007.1", "krvburst.00006"},
       {"krvburst.00006", "krvburst.00007.1", "krvburst.00007.2", "krvburst.00007"}},
      // Parts of streams, other files and near-names are no stream files.
      {"others", {"krvburst.00003.incomplete", "krvburst.0003", "krvburst.000031", "krvburst.00000",
                  "krvburst.00004.0", "xkrvburst.00005", "burst.ini", "krvburst.00003"},
       {"krvburst.00003"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    for (const std::string& f : c.files) WriteFile(dir / f, "x");
    burst::ResendQueue q({});
    EXPECT_EQ(q.AddEarlierFiles(dir.path()), c.order.size());
    EXPECT_EQ(q.Count(), c.order.size());
    EXPECT_EQ(Names(q, dir.path()), c.order);
    EXPECT_EQ(q.Count(), 0u);
  }
}

// An empty file has nothing to send; a file queued already is not queued twice; the call
// number comes from the name.
TEST(ResendQueue, SkipsEmptyAndQueuedFiles) {
  TempDir dir;
  const std::string d = dir.path();
  WriteFile(dir / "krvburst.00001", "");
  WriteFile(dir / "krvburst.00002", "two");
  WriteFile(dir / "krvburst.00003", "three");
  burst::ResendQueue q({});
  q.Add(d + "krvburst.00003", 3);
  EXPECT_EQ(q.AddEarlierFiles(d), 1u);
  EXPECT_EQ(q.Count(), 2u);
  EXPECT_EQ(q.front().call, 3);
  q.PopFront();
  EXPECT_EQ(q.front().path, d + "krvburst.00002");
  EXPECT_EQ(q.front().call, 2);
}

// The wait doubles after each failure up to the longest, and a confirmed file ends it.
TEST(ResendQueue, WaitsGrowAfterFailuresAndEndWithASuccess) {
  burst::ResendQueue q({100, 350});
  q.Add("a", 1);
  q.Add("b", 2);
  const auto now = burst::ResendQueue::Clock::now();
  EXPECT_EQ(q.MsUntilDue(now), 0);
  std::vector<long> waits;
  for (int i = 0; i < 4; ++i) waits.push_back(q.Failed(now));
  EXPECT_EQ(waits, (std::vector<long>{100, 200, 350, 350}));
  EXPECT_GT(q.MsUntilDue(now), 300);
  EXPECT_EQ(q.MsUntilDue(now + std::chrono::milliseconds(351)), 0);
  q.PopFront();
  EXPECT_EQ(q.MsUntilDue(now), 0);
  EXPECT_EQ(q.Failed(now), 100) << "the next file starts from the first wait";
}

}  // namespace
}  // namespace testing_support
