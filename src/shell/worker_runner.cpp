/*
 * Starts workers and reaps them in the order they were queued: Start queues a job, and Reap joins
 * it, waits the pause and posts its command. The lock guards the queue and the closing flag.
 */
#include "shell/worker_runner.h"

#include <system_error>
#include <utility>

namespace shell {

WorkerRunner::WorkerRunner(ui::Window& window, Body body, std::chrono::milliseconds pause)
    : window_(window), body_(std::move(body)), pause_(pause) {}

WorkerRunner::~WorkerRunner() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    closing_ = true;
  }
  changed_.notify_all();
  if (reaper_.joinable()) reaper_.join();
}

int WorkerRunner::Start() {
  try {
    if (!reaper_.joinable()) reaper_ = std::thread(&WorkerRunner::Reap, this);
    auto job = std::make_unique<Job>();
    // The job lives on the heap, so this pointer stays valid while its owner moves through the
    // queue and into Reap.
    Job* running = job.get();
    running->thread = std::thread([this, running] { running->command = body_(); });
    {
      std::lock_guard<std::mutex> hold(lock_);
      jobs_.push_back(std::move(job));
    }
    changed_.notify_all();
  } catch (const std::system_error& e) {
    return e.code().value();
  }
  return 0;
}

void WorkerRunner::Reap() {
  std::unique_lock<std::mutex> hold(lock_);
  for (;;) {
    changed_.wait(hold, [this] { return closing_ || !jobs_.empty(); });
    if (jobs_.empty()) return;  // closing, and every worker joined
    std::unique_ptr<Job> job = std::move(jobs_.front());
    jobs_.pop_front();
    // The lock is released for the join, so that Start can queue a further worker meanwhile.
    hold.unlock();
    job->thread.join();
    hold.lock();
    // The pause ends early when the runner closes; the command is then dropped.
    if (changed_.wait_for(hold, pause_, [this] { return closing_; })) continue;
    hold.unlock();
    window_.Post(job->command);
    hold.lock();
  }
}

}  // namespace shell
