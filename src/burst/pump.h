#pragma once
// The port reader that runs while a stream is forwarded. Forwarding to a server can take
// half a minute per server reply, and longer while the operator is asked about a retry; a
// device that keeps sending meanwhile would fill the port's input queue and lose bytes, and
// its pauses (which cut the bytes into streams) would be lost in the queue even where no
// byte is. So the port is read on a thread of its own for exactly as long as a forward runs:
// chunks as the receive loop would have read them, and a stream end wherever the silence
// reached the stream gap. The receive loop takes them before it reads the port again.
//
// The thread is the only user of the port while it runs; the receive loop waits in the
// forward meanwhile and touches the port again only after the thread has been joined.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

#include "burst/burst.h"
#include "serial/comm.h"

namespace burst {

using Clock = std::chrono::steady_clock;

// What was read while the receive loop was busy: chunks in order, an empty chunk for a
// stream end (a read that brought nothing), and, when the last chunk has no stream end
// behind it yet, the moment its silence began.
struct HeldInput {
  std::deque<std::vector<uint8_t>> chunks;
  std::optional<Clock::time_point> silent_since;
  long dropped = 0;  // bytes beyond the memory limit, not kept
};

class ForwardPump {
 public:
  // Starts reading port. held is what is still waiting for the receive loop: the silence
  // after its last chunk goes on counting here.
  ForwardPump(serial::CommPort& port, const BurstTimings& timings, const HeldInput& held);
  // The thread is asked to stop and joined on every path (std::jthread does both).
  ~ForwardPump() = default;
  ForwardPump(const ForwardPump&) = delete;
  ForwardPump& operator=(const ForwardPump&) = delete;

  // Stops the reading (a chunk that is still arriving is read to its end first) and appends
  // what was read to held.
  void Finish(HeldInput& held);
  // Whether any byte has come since the reading began (safe from the forwarding thread).
  bool Heard() const { return heard_.load(std::memory_order_acquire); }

 private:
  void Run(std::stop_token stop);
  void Close(std::vector<uint8_t>& chunk, Clock::time_point at);

  serial::CommPort& port_;
  const std::chrono::milliseconds gap_;  // the silence that ends a stream
  const int interchar_ms_;               // the silence that ends a chunk
  // Owned by the thread until it is joined.
  HeldInput read_;
  size_t kept_ = 0;
  std::atomic<bool> heard_{false};
  std::jthread thread_;  // last: started once everything above is set
};

}  // namespace burst
