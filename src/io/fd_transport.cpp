// The descriptor transport: a poll loop against one monotonic deadline for the whole read and,
// once a byte has come, a gap deadline that every further byte pushes on. Each wakeup takes all
// the bytes that are waiting (up to what is still wanted), so a read costs a few system calls,
// not one per byte. The wake's descriptor, when one is set, is polled beside the device until
// its request has come; from then on a read that nothing has reached ends after the gap time.
#include "io/fd_transport.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>

#include "base/deadline.h"
#include "base/write_all.h"

namespace io {
namespace {

using base::Clock;

ReadResult Lost(ReadResult result, int err) {
  result.end = ReadEnd::kLost;
  result.error = err ? err : EIO;
  return result;
}

}  // namespace

FdTransport::FdTransport(base::UniqueFd fd) : fd_(std::move(fd)), is_tty_(::isatty(fd_.get())) {
  // Reads wait in poll; writes need it to be bounded by their deadline.
  int flags = ::fcntl(fd_.get(), F_GETFL);
  if (flags >= 0) ::fcntl(fd_.get(), F_SETFL, flags | O_NONBLOCK);
}

size_t FdTransport::WriteAll(const uint8_t* data, size_t len, int timeout_ms) {
  return base::WriteAll(fd_.get(), data, len, timeout_ms);
}

ReadResult FdTransport::Read(uint8_t* buf, size_t len, int total_ms, int gap_ms,
                             ReadStart start) {
  return ReadRule(buf, len, {}, total_ms, gap_ms, start);
}

ReadResult FdTransport::ReadBlock(uint8_t* buf, size_t len, ReadShape shape, int total_ms,
                                  int gap_ms) {
  if (shape.short_len >= len) shape = {};
  return ReadRule(buf, len, shape, total_ms, gap_ms, ReadStart::kFresh);
}

ReadResult FdTransport::ReadRule(uint8_t* buf, size_t len, ReadShape shape, int total_ms,
                                 int gap_ms, ReadStart start) {
  const size_t short_len = shape.short_len;
  ReadResult result;
  if (len == 0) {
    result.end = ReadEnd::kFull;
    return result;
  }
  // A read that starts with the shape's lead byte is full at short_len; what came beyond it
  // goes back in front of the held bytes, and its place in buf is zeroed again.
  auto block_full = [&] {
    if (short_len == 0 || result.count < short_len || buf[0] != shape.lead) return false;
    held_.insert(held_.begin(), buf + short_len, buf + result.count);
    std::memset(buf + short_len, 0, result.count - short_len);
    result.count = short_len;
    return true;
  };
  if (!held_.empty()) {
    const size_t take = std::min(len, held_.size());
    std::memcpy(buf, held_.data(), take);
    held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(take));
    result.count = take;
    if (result.count >= len || block_full()) {
      result.end = ReadEnd::kFull;
      return result;
    }
  }
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(std::max(0, total_ms));
  const auto gap = std::chrono::milliseconds(std::max(0, gap_ms));
  const bool continued = start == ReadStart::kContinued;
  Clock::time_point gap_deadline = continued || result.count > 0 ? Clock::now() + gap : deadline;
  // Once the wake has come: the end of a read that no byte has reached.
  std::optional<Clock::time_point> woken_deadline;
  if (wake_ && wake_.came()) woken_deadline = Clock::now() + gap;
  bool polled = false;

  for (;;) {
    const Clock::time_point now = Clock::now();
    const bool gap_running = continued || result.count > 0;
    Clock::time_point end = gap_running ? std::min(deadline, gap_deadline) : deadline;
    if (woken_deadline && !gap_running) end = std::min(end, *woken_deadline);
    const int wait = base::Deadline::At(end).PollMs(now);
    if (wait == 0 && polled) {
      result.end = gap_running && gap_deadline <= now ? ReadEnd::kGap
                   : !gap_running && woken_deadline && *woken_deadline < deadline
                       ? ReadEnd::kWoken
                       : ReadEnd::kTimeout;
      return result;
    }
    polled = true;

    pollfd fds[2] = {{fd_.get(), POLLIN, 0}, {wake_.fd, POLLIN, 0}};
    const nfds_t count = wake_ && !woken_deadline ? 2 : 1;
    int r = ::poll(fds, count, wait);
    if (r < 0) {
      if (errno == EINTR) continue;  // the deadlines stay where they are
      return Lost(result, errno);
    }
    if (r == 0) continue;
    if (count == 2 && (fds[1].revents & POLLIN) && wake_.came())
      woken_deadline = Clock::now() + gap;
    pollfd& p = fds[0];
    if (p.revents == 0) continue;

    if (p.revents & POLLIN) {
      // Once a short block's lead byte is known, no further than its end.
      const size_t want = short_len != 0 && result.count > 0 && buf[0] == shape.lead
                              ? short_len - result.count
                              : len - result.count;
      ssize_t n = ::read(fd_.get(), buf + result.count, want);
      if (n > 0) {
        result.count += static_cast<size_t>(n);
        gap_deadline = Clock::now() + gap;
        if (result.count >= len || block_full()) {
          result.end = ReadEnd::kFull;
          return result;
        }
        continue;
      }
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
        return Lost(result, errno);
      }
      // A read of 0: the end of a socket or pipe, or a hung-up terminal. A terminal in raw
      // mode with VMIN 0 also answers 0 when nothing is waiting, so only a hang-up counts.
      if (!is_tty_ || (p.revents & (POLLHUP | POLLERR))) return Lost(result, EIO);
      continue;
    }
    if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) return Lost(result, EIO);
  }
}

void FdTransport::FlushInput() {
  held_.clear();
  ::tcflush(fd_.get(), TCIFLUSH);
}

void FdTransport::SetWake(Wake wake) { wake_ = wake; }

std::unique_ptr<Transport> MakeFdTransport(base::UniqueFd fd) {
  return std::make_unique<FdTransport>(std::move(fd));
}

}  // namespace io
