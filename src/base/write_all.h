#pragma once
// Whole writes: short writes and EINTR are retried, and a descriptor that would block is
// waited for, up to a deadline, so that callers see only "all written" or a failure.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>

namespace base {

// Writes count bytes of data to fd and returns how many were written: count, or fewer with
// errno set when the descriptor failed (ETIMEDOUT when it could not take more bytes for
// timeout_ms; a negative timeout waits as long as it takes). A blocking descriptor can only
// be bounded where the kernel bounds its write; give it O_NONBLOCK for a hard deadline.
inline size_t WriteAll(int fd, const void* data, size_t count, int timeout_ms = -1) {
  using Clock = std::chrono::steady_clock;
  const char* p = static_cast<const char*>(data);
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  size_t done = 0;
  while (done < count) {
    ssize_t n = ::write(fd, p + done, count - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      int wait = -1;
      if (timeout_ms >= 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
          errno = ETIMEDOUT;
          break;
        }
        wait = static_cast<int>(std::min<long long>(left.count(), 1 << 30));
      }
      pollfd pfd{fd, POLLOUT, 0};
      int r = ::poll(&pfd, 1, wait);
      if (r < 0 && errno != EINTR) break;
      if (r > 0 && (pfd.revents & (POLLERR | POLLHUP | POLLNVAL))) {
        errno = EIO;
        break;
      }
      continue;
    }
    if (n == 0) errno = EIO;
    break;  // the descriptor failed (EIO on a hung-up line, EPIPE, ENOSPC)
  }
  return done;
}

}  // namespace base
