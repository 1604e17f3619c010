#pragma once
// Real peers for the socket layer's tests, all on 127.0.0.1: a listening socket made without
// the layer, a free port, the process's open descriptors, and a stream of signals that
// interrupts a waiting thread's system calls.
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "base/unique_fd.h"
#include "support/elapsed.h"

namespace net_test {

using Clock = std::chrono::steady_clock;

using testing_support::ElapsedMs;

// A socket listening on 127.0.0.1 at a port the kernel chose.
class Listener {
 public:
  Listener();
  int port() const { return port_; }
  std::string port_text() const { return std::to_string(port_); }
  int fd() const { return fd_.get(); }
  // The next connection, or an empty descriptor when none comes within timeout_ms.
  base::UniqueFd Accept(int timeout_ms = 2000);

 private:
  base::UniqueFd fd_;
  int port_ = 0;
};

// A port on 127.0.0.1 that nothing listens on (it was free a moment ago).
int FreePort();

// How many descriptors the process has open.
int OpenDescriptors();
bool IsOpen(int fd);
bool IsCloseOnExec(int fd);

// Reads everything from fd until the peer closes it, in small pieces with a pause after
// each, as a slow reader would.
std::string ReadSlowly(int fd, size_t piece, std::chrono::microseconds pause);

// Sends SIGUSR1 to the constructing thread every period until destroyed, for 3 seconds at
// most: a wait that started again at every signal then still ends, and fails its test
// on the time taken instead of hanging. The handler does nothing and is installed without
// SA_RESTART, so every blocking call of that thread that the signal meets is interrupted
// (EINTR, or a short count).
class SignalStorm {
 public:
  explicit SignalStorm(std::chrono::milliseconds period);
  ~SignalStorm();
  SignalStorm(const SignalStorm&) = delete;
  SignalStorm& operator=(const SignalStorm&) = delete;
  int sent() const { return sent_.load(); }

 private:
  pthread_t target_;
  std::atomic<bool> stop_{false};
  std::atomic<int> sent_{0};
  std::thread thread_;
};

}  // namespace net_test
