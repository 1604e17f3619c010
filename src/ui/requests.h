#pragma once
// The process-wide requests through which the window thread steers the worker. They are
// plain flags for the worker to poll between operations; a wait may also sleep on them, so
// that a pause ends at once when the program is asked to end, and a line's read may poll the
// stop request's descriptor beside its device, so that a silent line does not hold a stop
// for the rest of its time-out.
#include <atomic>
#include <chrono>

namespace ui {

struct Requests {
  std::atomic<int> stop{0};
  std::atomic<int> exit{0};
  std::atomic<int> restart{0};
  // SIGHUP (systemctl reload): restart the line with its settings as saved, once it is
  // between calls. Unlike the stop request it ends no wait: the line looks at it where a call
  // has ended or none has begun. The worker frame turns it into the restart request.
  std::atomic<int> reload{0};
};

Requests& ProcessRequests();

void RequestStop();
void RequestExit();  // Exit: the exit and the stop request
void RequestReload();
// A worker that starts clears the stop request that ended the worker before it (a restart).
// An exit asked for before or meanwhile keeps it set, so that an end signal that came while
// the worker was being started still ends it.
void ClearStopForNewWorker();
// Sleeps for at most timeout; returns early, true, when the exit request is or gets set.
bool WaitForExit(std::chrono::milliseconds timeout);
// Sleeps for at most timeout; returns early, true, when the stop request is or gets set.
bool WaitForStop(std::chrono::milliseconds timeout);
// For the waits of a line that is between calls: the stop or the reload request.
bool StopOrReload();
bool WaitForStopOrReload(std::chrono::milliseconds timeout);

// A descriptor that is readable once the stop request has been set, for a read to poll beside
// its device. It can stay readable after the request was cleared (the flag is the truth, and
// is also cleared by plain assignment): StopCame tells, and clears such a left-over readiness.
int StopWakeFd();
bool StopCame();

}  // namespace ui
