#pragma once
// Milliseconds since a point on the steady clock, for the tests that check how long a wait
// took against the time-out it was given.
#include <chrono>

namespace testing_support {

inline long ElapsedMs(std::chrono::steady_clock::time_point since) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now() - since)
                               .count());
}

}  // namespace testing_support
