#pragma once
// A wait for a condition that the test can only poll (a file's contents, a line's settings,
// a window's text): looked at every 20 ms until it holds or the time is up.
#include <chrono>
#include <functional>

namespace testing_support {

// True once done() is; false after timeout.
bool Eventually(const std::function<bool()>& done,
                std::chrono::milliseconds timeout = std::chrono::milliseconds(10000));

}  // namespace testing_support
