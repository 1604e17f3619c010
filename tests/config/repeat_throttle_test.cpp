// What a wait's repeated reports turn into: each step is a report at a time and the line it
// lets through, if any.
#include "config/repeat_throttle.h"

#include <gtest/gtest.h>

namespace {

using config::RepeatThrottle;
using namespace std::chrono_literals;

TEST(RepeatThrottle, FirstChangedAndHourlyReportsPass) {
  struct Step {
    std::chrono::seconds at;
    const char* text;
    const char* written;  // nullptr: held back
  } steps[] = {
      {0s, "Comm CreateFile Error: 2", "Comm CreateFile Error: 2"},
      {1s, "Comm CreateFile Error: 2", nullptr},
      {2s, "Comm CreateFile Error: 2", nullptr},
      {3599s, "Comm CreateFile Error: 2", nullptr},
      // An hour after the line written, with the repeats since.
      {3600s, "Comm CreateFile Error: 2", "Comm CreateFile Error: 2 (repeated 4 times)"},
      {3601s, "Comm CreateFile Error: 2", nullptr},
      // A change passes at once, and the old error again counts as a change after it.
      {3602s, "Comm CreateFile Error: 13", "Comm CreateFile Error: 13"},
      {3603s, "Comm CreateFile Error: 2", "Comm CreateFile Error: 2"},
      {3604s, "Comm CreateFile Error: 2", nullptr},
      {7203s, "Comm CreateFile Error: 2", "Comm CreateFile Error: 2 (repeated 2 times)"},
      // The interval counts from the summary, not from the first line.
      {7204s, "Comm CreateFile Error: 2", nullptr},
  };
  RepeatThrottle throttle;
  const auto start = RepeatThrottle::Clock::time_point{} + 100h;
  for (const Step& step : steps) {
    const std::optional<std::string> line = throttle.Pass(step.text, start + step.at);
    if (step.written) {
      EXPECT_EQ(line.value_or("(held back)"), step.written) << "at " << step.at.count() << " s";
    } else {
      EXPECT_FALSE(line) << "at " << step.at.count() << " s: " << *line;
    }
  }
}

TEST(RepeatThrottle, NoIntervalWritesEveryRepeat) {
  RepeatThrottle throttle(0s);
  EXPECT_EQ(throttle.Pass("x").value_or(""), "x");
  EXPECT_EQ(throttle.Pass("x").value_or(""), "x (repeated 1 times)");
  EXPECT_EQ(throttle.Pass("x").value_or(""), "x (repeated 1 times)");
}

}  // namespace
