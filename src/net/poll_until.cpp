#include "net/poll_until.h"

#include <algorithm>
#include <cerrno>
#include <climits>

namespace net {

int PollUntil(pollfd* fds, nfds_t count, std::optional<Clock::time_point> deadline) {
  for (;;) {
    int wait = -1;
    if (deadline) {
      const Clock::time_point now = Clock::now();
      if (now >= *deadline) {
        wait = 0;  // one last look, so that a descriptor ready at the deadline still counts
      } else {
        // Rounded up, so that poll never wakes before the deadline and the loop never spins.
        auto us = std::chrono::duration_cast<std::chrono::microseconds>(*deadline - now).count();
        wait = static_cast<int>(std::min<long long>((us + 999) / 1000, INT_MAX));
      }
    }
    int r = ::poll(fds, count, wait);
    if (r < 0 && errno == EINTR) continue;
    if (r == 0 && wait != 0) continue;  // woke early (a wait longer than poll takes)
    return r;
  }
}

}  // namespace net
