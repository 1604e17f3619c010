#include "ui/requests.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "base/unique_fd.h"

namespace ui {
namespace {

// Sleepers wait on the condition; reads poll the eventfd. Setting a request and ringing the
// eventfd happen under the lock, and so does the drain of a left-over readiness, so a drain
// can never swallow a stop that is being set: readers polling at that moment all see it.
struct Waker {
  std::mutex lock;
  std::condition_variable changed;
  base::UniqueFd stop_fd{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
};

Waker& RequestWaker() {
  static Waker waker;
  return waker;
}

void Set(std::atomic<int>& flag, bool ring) {
  Waker& w = RequestWaker();
  std::lock_guard<std::mutex> hold(w.lock);
  flag = 1;
  if (ring) {
    uint64_t one = 1;
    // The counter cannot overflow at one write per request; a failed write leaves the reads
    // to their own time-outs, as before there was a descriptor.
    if (::write(w.stop_fd.get(), &one, sizeof one) < 0) {
    }
  }
  w.changed.notify_all();
}

bool WaitFor(std::chrono::milliseconds timeout, bool (*done)()) {
  Waker& w = RequestWaker();
  std::unique_lock<std::mutex> hold(w.lock);
  return w.changed.wait_for(hold, timeout, done);
}

}  // namespace

Requests& ProcessRequests() {
  static Requests requests;
  return requests;
}

void RequestStop() { Set(ProcessRequests().stop, true); }

void RequestExit() {
  ProcessRequests().exit = 1;
  Set(ProcessRequests().stop, true);
}

void ClearStopForNewWorker() {
  // Under the lock: RequestExit sets the exit flag before it takes the lock to set the stop,
  // so either the exit is seen here, or its stop comes after this clear.
  Waker& w = RequestWaker();
  std::lock_guard<std::mutex> hold(w.lock);
  if (ProcessRequests().exit.load() == 0) ProcessRequests().stop = 0;
}

void RequestReload() { Set(ProcessRequests().reload, false); }

bool WaitForExit(std::chrono::milliseconds timeout) {
  return WaitFor(timeout, [] { return ProcessRequests().exit.load() != 0; });
}

bool WaitForStop(std::chrono::milliseconds timeout) {
  return WaitFor(timeout, [] { return ProcessRequests().stop.load() != 0; });
}

bool StopOrReload() {
  const Requests& r = ProcessRequests();
  return r.stop.load() != 0 || r.reload.load() != 0;
}

bool WaitForStopOrReload(std::chrono::milliseconds timeout) {
  return WaitFor(timeout, StopOrReload);
}

int StopWakeFd() { return RequestWaker().stop_fd.get(); }

bool StopCame() {
  if (ProcessRequests().stop.load()) return true;
  Waker& w = RequestWaker();
  std::lock_guard<std::mutex> hold(w.lock);
  if (ProcessRequests().stop.load()) return true;
  uint64_t count;
  while (::read(w.stop_fd.get(), &count, sizeof count) > 0) {
  }
  return false;
}

}  // namespace ui
