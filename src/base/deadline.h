#pragma once
// One monotonic deadline, and the poll that waits against it. Every timed wait of the program
// (a serial read, a socket receive or send, a whole write) is measured this way, so that a
// signal that interrupts a wait never starts it again and a wait never wakes early and spins.
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <optional>

namespace base {

using Clock = std::chrono::steady_clock;

class Deadline {
 public:
  // No deadline: a wait against it lasts until something happens.
  Deadline() = default;
  static Deadline Never() { return Deadline(); }
  static Deadline At(Clock::time_point when) { return Deadline(when); }
  // ms from now; a negative figure counts as 0 (the deadline has passed).
  static Deadline In(long long ms) {
    return Deadline(Clock::now() + std::chrono::milliseconds(std::max(0LL, ms)));
  }
  // The convention of the socket calls: 0 or less waits without limit.
  static Deadline InOrNever(long long ms) { return ms > 0 ? In(ms) : Never(); }

  bool never() const { return !when_; }
  std::optional<Clock::time_point> when() const { return when_; }
  bool Passed(Clock::time_point now = Clock::now()) const { return when_ && *when_ <= now; }
  // The earlier of the two.
  Deadline Min(Deadline other) const {
    if (!when_) return other;
    if (!other.when_) return *this;
    return Deadline(std::min(*when_, *other.when_));
  }
  // The wait for poll: -1 without a deadline, else the milliseconds left, rounded up so that
  // poll never wakes before the deadline; 0 once it has passed.
  int PollMs(Clock::time_point now = Clock::now()) const {
    if (!when_) return -1;
    if (*when_ <= now) return 0;
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(*when_ - now).count();
    return static_cast<int>(std::min<long long>((us + 999) / 1000, INT_MAX));
  }
  // Milliseconds left, rounded down; 0 once passed; LLONG_MAX without a deadline.
  long long MsLeft(Clock::time_point now = Clock::now()) const {
    if (!when_) return LLONG_MAX;
    if (*when_ <= now) return 0;
    return std::chrono::duration_cast<std::chrono::milliseconds>(*when_ - now).count();
  }

 private:
  explicit Deadline(Clock::time_point when) : when_(when) {}
  std::optional<Clock::time_point> when_;
};

// Polls until one of fds is ready or the deadline passes. A signal that interrupts the wait
// neither ends it nor starts it again: the deadline stays where it was. Returns what poll
// returns, never with EINTR: the number of descriptors with events, 0 at the deadline, -1
// with errno on an error. A deadline that has passed still gets one look, so that a
// descriptor ready at the deadline counts.
inline int PollUntil(pollfd* fds, nfds_t count, Deadline deadline) {
  for (;;) {
    const int wait = deadline.PollMs();
    const int r = ::poll(fds, count, wait);
    if (r < 0 && errno == EINTR) continue;
    if (r == 0 && wait != 0) continue;  // woke early (a wait longer than poll takes)
    return r;
  }
}

}  // namespace base
