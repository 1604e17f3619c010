#include "ui/requests.h"

#include <condition_variable>
#include <mutex>

namespace ui {
namespace {

struct Waker {
  std::mutex lock;
  std::condition_variable changed;
};

Waker& RequestWaker() {
  static Waker waker;
  return waker;
}

void Notify() {
  Waker& w = RequestWaker();
  std::lock_guard<std::mutex> hold(w.lock);
  w.changed.notify_all();
}

bool WaitFor(const std::atomic<int>& flag, std::chrono::milliseconds timeout) {
  Waker& w = RequestWaker();
  std::unique_lock<std::mutex> hold(w.lock);
  return w.changed.wait_for(hold, timeout, [&flag] { return flag.load() != 0; });
}

}  // namespace

Requests& ProcessRequests() {
  static Requests requests;
  return requests;
}

void RequestStop() {
  ProcessRequests().stop = 1;
  Notify();
}

void RequestExit() {
  ProcessRequests().exit = 1;
  ProcessRequests().stop = 1;
  Notify();
}

bool WaitForExit(std::chrono::milliseconds timeout) {
  return WaitFor(ProcessRequests().exit, timeout);
}

bool WaitForStop(std::chrono::milliseconds timeout) {
  return WaitFor(ProcessRequests().stop, timeout);
}

}  // namespace ui
