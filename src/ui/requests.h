#pragma once
// The three process-wide requests through which the window thread steers the worker. They are
// plain flags for the worker to poll between operations; a wait may also sleep on them, so
// that a pause ends at once when the program is asked to end.
#include <atomic>
#include <chrono>

namespace ui {

struct Requests {
  std::atomic<int> stop{0};
  std::atomic<int> exit{0};
  std::atomic<int> restart{0};
};

Requests& ProcessRequests();

void RequestStop();
void RequestExit();  // Exit: the exit and the stop request
// Sleeps for at most timeout; returns early, true, when the exit request is or gets set.
bool WaitForExit(std::chrono::milliseconds timeout);
// Sleeps for at most timeout; returns early, true, when the stop request is or gets set.
bool WaitForStop(std::chrono::milliseconds timeout);

}  // namespace ui
