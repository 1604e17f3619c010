#pragma once
// Whole writes: short writes and EINTR are retried, and a descriptor that would block is
// waited for, up to a deadline, so that callers see only "all written" or a failure.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

#include "base/deadline.h"

namespace base {

namespace detail {

// The loop of WriteAll and SendAll; put(p, n) is one write of up to n bytes.
template <typename Put>
size_t PutAll(int fd, const void* data, size_t count, int timeout_ms, Put put) {
  const char* p = static_cast<const char*>(data);
  const Deadline deadline = timeout_ms >= 0 ? Deadline::In(timeout_ms) : Deadline::Never();
  size_t done = 0;
  while (done < count) {
    ssize_t n = put(p + done, count - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (deadline.Passed()) {
        errno = ETIMEDOUT;
        break;
      }
      pollfd pfd{fd, POLLOUT, 0};
      const int r = PollUntil(&pfd, 1, deadline);
      if (r < 0) break;
      if (r > 0 && (pfd.revents & (POLLERR | POLLHUP | POLLNVAL))) {
        errno = EIO;
        break;
      }
      continue;  // room, or the deadline: the next write tells
    }
    if (n == 0) errno = EIO;
    break;  // the descriptor failed (EIO on a hung-up line, EPIPE, ENOSPC)
  }
  return done;
}

}  // namespace detail

// Writes count bytes of data to fd and returns how many were written: count, or fewer with
// errno set when the descriptor failed (ETIMEDOUT when it could not take more bytes for
// timeout_ms; a negative timeout waits as long as it takes). A blocking descriptor can only
// be bounded where the kernel bounds its write; give it O_NONBLOCK for a hard deadline.
inline size_t WriteAll(int fd, const void* data, size_t count, int timeout_ms = -1) {
  return detail::PutAll(fd, data, count, timeout_ms,
                        [fd](const char* p, size_t n) { return ::write(fd, p, n); });
}

// WriteAll on a socket, whose every send waits for nothing (the deadline is kept by poll) and
// never raises SIGPIPE: a peer that went away is a failure (EPIPE, ECONNRESET).
inline size_t SendAll(int fd, const void* data, size_t count, int timeout_ms = -1) {
  return detail::PutAll(fd, data, count, timeout_ms, [fd](const char* p, size_t n) {
    return ::send(fd, p, n, MSG_NOSIGNAL | MSG_DONTWAIT);
  });
}

}  // namespace base
