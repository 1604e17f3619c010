#pragma once
// The stream files that wait to be sent again. A forward that fails leaves its stream file
// in the working directory, as it always did; with resend on, the file also joins this
// queue, and the files of earlier runs join it at the start. The files themselves are the
// queue: nothing else is written, a file goes only once the server has confirmed it, and a
// crash at any moment leaves every unsent stream where the next start finds it. The queue
// in memory only keeps their order and the wait after a failure.
//
// The queue is used by the burst thread alone; Count may be read from any thread.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <string>

namespace burst {

// The waits after failed tries: the first, doubled after each further failure up to the
// longest. A confirmed file ends the waiting.
struct ResendTimings {
  int first_wait_ms = 5000;
  int longest_wait_ms = 300000;
};

struct QueuedFile {
  std::string path;
  long call = 0;  // the stream's call number: the FTP name's number
};

class ResendQueue {
 public:
  using Clock = std::chrono::steady_clock;

  explicit ResendQueue(const ResendTimings& timings) : timings_(timings) {}
  ResendQueue(const ResendQueue&) = delete;
  ResendQueue& operator=(const ResendQueue&) = delete;

  // Adds the stream files in dir (which ends in "/" or is empty) that are not queued yet:
  // "krvburst.NNNNN" and the older streams moved aside to "krvburst.NNNNN.K", oldest first.
  // The call numbers wrap at 99999, so the order starts after the widest gap between the
  // numbers found. Empty files are left out (there is nothing to send). Returns how many
  // joined.
  size_t AddEarlierFiles(const std::string& dir);
  // Adds a stream file at the end.
  void Add(const std::string& path, long call);
  // The stream file from was moved to to (its name was wanted for a new stream).
  void Renamed(const std::string& from, const std::string& to);

  bool empty() const { return files_.empty(); }
  // How many files wait; safe from any thread (a metrics writer's).
  size_t Count() const { return count_.load(std::memory_order_relaxed); }
  const QueuedFile& front() const { return files_.front(); }

  // The milliseconds until the first file may be tried (0: now).
  long MsUntilDue(Clock::time_point now = Clock::now()) const;
  // The first file was confirmed, or is gone: it leaves the queue and the next may go at once.
  void PopFront();
  // A try of the first file failed: it stays first, and the next try waits. Returns the wait.
  long Failed(Clock::time_point now = Clock::now());

 private:
  void Counted() { count_.store(files_.size(), std::memory_order_relaxed); }

  const ResendTimings timings_;
  std::deque<QueuedFile> files_;
  std::atomic<size_t> count_{0};
  long next_wait_ms_ = 0;  // the wait after the next failure; 0 before the first
  Clock::time_point due_{};
};

// Reads the call number from a stream file's name ("krvburst.00042" or "krvburst.00042.3",
// with or without a directory); 0 when the name is none of these. aside gets K (0 for none).
long StreamFileCall(const std::string& path, int* aside = nullptr);

}  // namespace burst
