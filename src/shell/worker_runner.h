#pragma once
// Worker threads for the main window. Each worker runs on a fresh thread; a reaper thread
// joins it, waits a short pause and only then posts the worker's command (end or restart) to
// the window. So a command that reaches the window means its worker has ended, and the window
// thread never joins or sleeps for a worker: it stays free to draw and to take the Exit button
// while a worker stops.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "ui/window.h"

namespace shell {

class WorkerRunner {
 public:
  // What a worker thread runs; its result is the command posted once the thread has ended.
  using Body = std::function<int()>;

  // pause: the time between a worker's end and its command reaching the window.
  WorkerRunner(ui::Window& window, Body body, std::chrono::milliseconds pause);
  // Waits for a worker still running to end (the caller asks it to stop first); a command
  // not yet posted is dropped, since nobody is left to take it.
  ~WorkerRunner();
  WorkerRunner(const WorkerRunner&) = delete;
  WorkerRunner& operator=(const WorkerRunner&) = delete;

  // Starts a worker and returns at once: 0, or the error number when a thread could not be
  // created (then no worker runs and no command will come).
  int Start();

 private:
  struct Job {
    std::thread thread;
    int command = ui::kEndCommand;  // written by the worker, read after the join
  };

  void Reap();

  ui::Window& window_;
  const Body body_;
  const std::chrono::milliseconds pause_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::deque<std::unique_ptr<Job>> jobs_;  // started workers, not yet joined
  bool closing_ = false;
  std::thread reaper_;  // started with the first worker
};

}  // namespace shell
