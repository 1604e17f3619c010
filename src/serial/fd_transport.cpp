// The descriptor transport: a poll loop against one monotonic deadline for the whole read and,
// once a byte has come, a gap deadline that every further byte pushes on. Each wakeup takes all
// the bytes that are waiting (up to what is still wanted), so a read costs a few system calls,
// not one per byte.
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "serial/transport.h"

namespace serial {
namespace {

using Clock = std::chrono::steady_clock;

constexpr uint8_t kSoh = 0x01;

// Milliseconds from now until t, rounded up so that poll never wakes before the deadline and
// the loop never spins on a zero wait.
int MsUntil(Clock::time_point t, Clock::time_point now) {
  if (t <= now) return 0;
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(t - now).count();
  return static_cast<int>((us + 999) / 1000);
}

class FdTransport final : public Transport {
 public:
  explicit FdTransport(base::UniqueFd fd) : fd_(std::move(fd)), is_tty_(::isatty(fd_.get())) {}

  ~FdTransport() override {
    // The exclusive-use flag of a pseudo-terminal outlives the descriptor; left set, it would
    // refuse the next open of the port by anyone but root.
    if (is_tty_) ::ioctl(fd_.get(), TIOCNXCL);
  }

  size_t WriteAll(const uint8_t* data, size_t len) override {
    size_t done = 0;
    while (done < len) {
      ssize_t n = ::write(fd_.get(), data + done, len - done);
      if (n > 0) {
        done += static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        // A non-blocking descriptor (a socket in tests): wait until it drains.
        pollfd p{fd_.get(), POLLOUT, 0};
        if (::poll(&p, 1, -1) < 0 && errno != EINTR) break;
        if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) break;
        continue;
      }
      break;  // the device failed (EIO on a hung-up line)
    }
    return done;
  }

  ReadResult Read(uint8_t* buf, size_t len, int total_ms, int gap_ms, size_t soh_len) override {
    ReadResult result;
    if (len == 0) {
      result.end = ReadEnd::kFull;
      return result;
    }
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(std::max(0, total_ms));
    const auto gap = std::chrono::milliseconds(std::max(0, gap_ms));
    Clock::time_point gap_deadline = deadline;
    size_t want = len;
    bool polled = false;

    for (;;) {
      const Clock::time_point now = Clock::now();
      const Clock::time_point end = result.count > 0 ? std::min(deadline, gap_deadline) : deadline;
      const int wait = MsUntil(end, now);
      if (wait == 0 && polled) {
        result.end = result.count > 0 && gap_deadline <= now ? ReadEnd::kGap : ReadEnd::kTimeout;
        return result;
      }
      polled = true;

      pollfd p{fd_.get(), POLLIN, 0};
      int r = ::poll(&p, 1, wait);
      if (r < 0) {
        if (errno == EINTR) continue;  // the deadlines stay where they are
        return Lost(result, errno);
      }
      if (r == 0) continue;

      if (p.revents & POLLIN) {
        // Until the first byte is known, ask for no more than a block hint allows, so that a
        // short block never swallows what follows it.
        size_t ask = want - result.count;
        if (result.count == 0 && soh_len != 0 && want > 1) ask = std::min(ask, soh_len);
        ssize_t n = ::read(fd_.get(), buf + result.count, ask);
        if (n > 0) {
          if (result.count == 0 && soh_len != 0 && want > 1 && buf[0] == kSoh)
            want = std::min(want, soh_len);
          result.count += static_cast<size_t>(n);
          gap_deadline = Clock::now() + gap;
          if (result.count >= want) {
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

  void FlushInput() override { ::tcflush(fd_.get(), TCIFLUSH); }

  int fd() const override { return fd_.get(); }

 private:
  static ReadResult Lost(ReadResult result, int err) {
    result.end = ReadEnd::kLost;
    result.error = err ? err : EIO;
    return result;
  }

  base::UniqueFd fd_;
  bool is_tty_;
};

}  // namespace

std::unique_ptr<Transport> MakeFdTransport(base::UniqueFd fd) {
  return std::make_unique<FdTransport>(std::move(fd));
}

}  // namespace serial
