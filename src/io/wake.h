#pragma once
// What may end a wait before its time-out: a descriptor that turns readable when it may have
// come, and the test whether it has (which may also clear a readiness left over from an
// earlier one). The line code hands in the stop request this way; the transports know no
// requests.
//
// The rule of a woken line read: a read that no byte has reached yet ends once the wake has
// come and the line then stays quiet for the read's gap time; a read that has bytes goes on by
// its usual rules (the gap, the length, its total time), so that bytes on their way are read
// whole. A socket wait ends at once (io/socket_transport.h).
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <functional>

#include "base/unique_fd.h"

namespace io {

struct Wake {
  int fd = -1;
  std::function<bool()> came;
  explicit operator bool() const { return fd >= 0 && came; }
};

// A wake of one's own, for a wait that something other than the process's stop request
// ends (a dialog's Cancel): Fire makes every wait on its wake end. Fired stays fired.
// Defined here in full: the desktop module, loaded at run time, uses it while the program
// itself may not, and so would not carry its code.
class WakeSource {
 public:
  WakeSource() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  WakeSource(const WakeSource&) = delete;
  WakeSource& operator=(const WakeSource&) = delete;
  void Fire() {
    fired_ = true;
    const uint64_t one = 1;
    if (fd_) (void)!::write(fd_.get(), &one, sizeof one);
  }
  bool fired() const { return fired_.load(); }
  // Valid while this source lives. The counter is never read back: once fired, the
  // descriptor stays readable, which is what every later wait should see.
  Wake wake() const {
    return {fd_.get(), [this] { return fired_.load(); }};
  }

 private:
  base::UniqueFd fd_;
  std::atomic<bool> fired_{false};
};

}  // namespace io
