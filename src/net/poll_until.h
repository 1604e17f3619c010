#pragma once
// A poll against one monotonic deadline, for the layer's timed waits.
#include <poll.h>

#include <chrono>
#include <optional>

namespace net {

using Clock = std::chrono::steady_clock;

// Polls until one of fds is ready or the deadline passes (no deadline: without limit). A
// signal that interrupts the wait neither ends it nor starts it again: the deadline stays
// where it was. Returns what poll returns, never with EINTR: the number of descriptors with
// events, 0 at the deadline, -1 with errno on an error.
int PollUntil(pollfd* fds, nfds_t count, std::optional<Clock::time_point> deadline);

}  // namespace net
