/*
 * Polls a condition until it holds or a steady-clock deadline passes.
 */
#include "support/eventually.h"

#include <thread>

namespace testing_support {

bool Eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    // Reached only after done() has failed, so even a zero timeout gets one try.
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace testing_support
