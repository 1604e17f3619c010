// Each call first tries the socket without waiting (the bytes are often there already), and
// waits in one poll on the socket and the wake only when it would block. The wait's deadline
// is the earliest of its own time, the overall bound and the end of the rate floor's window.
#include "io/socket_transport.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>

namespace io {
namespace {

// How often a transfer whose bytes never make it wait looks at the wake.
constexpr auto kStopCheckEvery = std::chrono::milliseconds(200);

NetResult Ended(size_t count, NetEnd end, int error = 0) { return {count, end, error}; }

}  // namespace

SocketTransport::SocketTransport(base::UniqueFd fd) : FdTransport(std::move(fd)) {}

void SocketTransport::SetRateFloor(RateFloor floor) {
  floor_ = floor;
  window_start_ = base::Clock::now();
  window_moved_ = 0;
}

bool SocketTransport::Stopped() { return wake_ && wake_.came(); }

bool SocketTransport::StopSeenBeforeMove() {
  const base::Clock::time_point now = base::Clock::now();
  if (now - last_stop_check_ < kStopCheckEvery) return false;
  last_stop_check_ = now;
  return Stopped();
}

void SocketTransport::Moved(size_t n) { window_moved_ += static_cast<long long>(n); }

NetEnd SocketTransport::CheckFloor(base::Clock::time_point now) {
  if (!floor_) return NetEnd::kOk;
  if (now - window_start_ < std::chrono::milliseconds(floor_.window_ms)) return NetEnd::kOk;
  if (window_moved_ < floor_.min_bytes) return NetEnd::kSlow;
  window_start_ = now;
  window_moved_ = 0;
  return NetEnd::kOk;
}

NetEnd SocketTransport::WaitFor(short events, base::Deadline own) {
  for (;;) {
    const base::Clock::time_point now = base::Clock::now();
    if (const NetEnd floor = CheckFloor(now); floor != NetEnd::kOk) return floor;
    if (bound_.Passed(now)) return NetEnd::kBound;
    if (own.Passed(now)) return NetEnd::kTimeout;
    base::Deadline until = own.Min(bound_);
    if (floor_)
      until = until.Min(base::Deadline::At(window_start_ + std::chrono::milliseconds(floor_.window_ms)));
    pollfd fds[2] = {{fd(), events, 0}, {wake_.fd, POLLIN, 0}};
    const nfds_t count = wake_ ? 2 : 1;
    const int r = base::PollUntil(fds, count, until);
    if (r < 0) return NetEnd::kFailed;
    last_stop_check_ = base::Clock::now();
    if (count == 2 && (fds[1].revents & POLLIN) && wake_.came()) return NetEnd::kStopped;
    if (fds[0].revents != 0) return NetEnd::kOk;
    // Nothing on the socket: a deadline passed, or the wake's descriptor held a readiness
    // left over from an earlier request; the loop tells which.
  }
}

NetResult SocketTransport::Receive(void* buf, size_t len, int wait_ms) {
  const base::Deadline own = base::Deadline::InOrNever(wait_ms);
  if (StopSeenBeforeMove()) return Ended(0, NetEnd::kStopped);
  for (;;) {
    const ssize_t n = ::recv(fd(), buf, len, MSG_DONTWAIT);
    if (n > 0) {
      Moved(static_cast<size_t>(n));
      return Ended(static_cast<size_t>(n), NetEnd::kOk);
    }
    if (n == 0) return Ended(0, len == 0 ? NetEnd::kOk : NetEnd::kClosed);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return Ended(0, NetEnd::kFailed, errno);
    const NetEnd waited = WaitFor(POLLIN, own);
    if (waited == NetEnd::kFailed) return Ended(0, waited, errno);
    if (waited != NetEnd::kOk) return Ended(0, waited);
  }
}

NetResult SocketTransport::Send(const void* data, size_t len, int wait_ms) {
  const char* p = static_cast<const char*>(data);
  size_t done = 0;
  if (StopSeenBeforeMove()) return Ended(0, NetEnd::kStopped);
  while (done < len) {
    // MSG_NOSIGNAL: a peer that went away is a result, not a SIGPIPE that ends the program.
    const ssize_t n = ::send(fd(), p + done, len - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      done += static_cast<size_t>(n);
      Moved(static_cast<size_t>(n));
      continue;
    }
    if (n == 0) return Ended(done, NetEnd::kFailed, EIO);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return Ended(done, NetEnd::kFailed, errno);
    // The wait's own time starts anew with every wait: it bounds a peer that takes nothing.
    const NetEnd waited = WaitFor(POLLOUT, base::Deadline::InOrNever(wait_ms));
    if (waited == NetEnd::kFailed) return Ended(done, waited, errno);
    if (waited != NetEnd::kOk) return Ended(done, waited);
  }
  return Ended(done, NetEnd::kOk);
}

}  // namespace io
