// The descriptor transport: the timed read of io/timed_read.h over poll and read. Each wakeup
// takes all the bytes that are waiting (up to what is still wanted), so a read costs a few
// system calls, not one per byte. The wake's descriptor, when one is set, is polled beside the
// device until its request has come.
#include "io/fd_transport.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "base/write_all.h"
#include "io/timed_read.h"

namespace io {

FdTransport::FdTransport(base::UniqueFd fd) : fd_(std::move(fd)), is_tty_(::isatty(fd_.get())) {
  // Reads wait in poll; writes need it to be bounded by their deadline.
  int flags = ::fcntl(fd_.get(), F_GETFL);
  if (flags >= 0) ::fcntl(fd_.get(), F_SETFL, flags | O_NONBLOCK);
}

size_t FdTransport::WriteAll(const uint8_t* data, size_t len, int timeout_ms) {
  return base::WriteAll(fd_.get(), data, len, timeout_ms);
}

Pulled FdTransport::Pull(uint8_t* dst, size_t want, int wait_ms, bool watch_wake) {
  Pulled p;
  pollfd fds[2] = {{fd_.get(), POLLIN, 0}, {wake_.fd, POLLIN, 0}};
  const nfds_t count = watch_wake ? 2 : 1;
  const int r = ::poll(fds, count, wait_ms);
  if (r < 0) {
    if (errno != EINTR) p.lost = errno ? errno : EIO;  // EINTR: the deadlines stay
    return p;
  }
  if (r == 0) return p;
  if (count == 2 && (fds[1].revents & POLLIN) && wake_.came()) p.woken = true;
  const short events = fds[0].revents;
  if (events & POLLIN) {
    const ssize_t n = ::read(fd_.get(), dst, want);
    if (n > 0) {
      p.count = static_cast<size_t>(n);
    } else if (n < 0) {
      if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) p.lost = errno ? errno : EIO;
    } else if (!is_tty_ || (events & (POLLHUP | POLLERR))) {
      // A read of 0: the end of a socket or pipe, or a hung-up terminal. A terminal in raw
      // mode with VMIN 0 also answers 0 when nothing is waiting, so only a hang-up counts.
      p.lost = EIO;
    }
  } else if (events & (POLLHUP | POLLERR | POLLNVAL)) {
    p.lost = EIO;
  }
  return p;
}

void FdTransport::FlushInput() {
  held_.clear();
  ::tcflush(fd_.get(), TCIFLUSH);
}

std::unique_ptr<Transport> MakeFdTransport(base::UniqueFd fd) {
  return std::make_unique<FdTransport>(std::move(fd));
}

}  // namespace io
