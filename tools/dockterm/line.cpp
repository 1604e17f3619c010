#include "dockterm/line.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "base/strprintf.h"
#include "base/write_all.h"
#include "dockterm/net_device.h"

namespace dockterm {
namespace {

struct Speed {
  long baud;
  speed_t constant;
};

constexpr Speed kSpeeds[] = {
    {1200, B1200},     {2400, B2400},     {4800, B4800},     {9600, B9600},
    {19200, B19200},   {38400, B38400},   {57600, B57600},   {115200, B115200},
    {230400, B230400}, {460800, B460800}, {921600, B921600},
};

std::optional<speed_t> SpeedFor(long baud) {
  for (const Speed& s : kSpeeds) {
    if (s.baud == baud) return s.constant;
  }
  return std::nullopt;
}

}  // namespace

std::string WriteTrouble(const std::string& path, int err) {
  if (err == EIO) return path + " hung up";
  return base::StrPrintf("write to %s failed: %s", path.c_str(), std::strerror(err));
}

namespace {

std::string Failure(const char* what, const std::string& path, int err) {
  return base::StrPrintf("%s %s: %s", what, path.c_str(), std::strerror(err));
}

}  // namespace

bool BaudSupported(long baud) { return SpeedFor(baud).has_value(); }

// The wait for a device server to take the connection.
constexpr int kConnectMs = 10000;

std::optional<Line> Line::Connect(const std::string& path, std::string* error) {
  bool telnet = false;
  base::UniqueFd fd = ConnectNetDevice(path, kConnectMs, &telnet, error);
  if (!fd) return std::nullopt;
  // A server that went away is a write error to report, not a signal that ends the program.
  ::signal(SIGPIPE, SIG_IGN);
  Line line(std::move(fd), path);
  line.socket_ = true;
  if (telnet) {
    line.telnet_.emplace();
    if (int err = line.WriteRaw(TelnetGreeting()); err != 0) {
      *error = WriteTrouble(path, err);
      return std::nullopt;
    }
  }
  return line;
}

std::optional<Line> Line::Open(const std::string& path, long baud, std::string* error) {
  if (IsNetDevice(path)) return Connect(path, error);
  std::optional<speed_t> speed = SpeedFor(baud);
  if (!speed) {
    *error = base::StrPrintf("unsupported baud rate %ld", baud);
    return std::nullopt;
  }
  // O_NONBLOCK only for the open itself: a real port without carrier would otherwise block
  // here until DCD rises. CLOCAL below makes carrier irrelevant from then on.
  base::UniqueFd fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) {
    *error = Failure("cannot open", path, errno);
    return std::nullopt;
  }
  termios t;
  if (::tcgetattr(fd.get(), &t) != 0) {
    *error = Failure("not a terminal device:", path, errno);
    return std::nullopt;
  }
  ::cfmakeraw(&t);
  t.c_cflag |= CLOCAL | CREAD;
  // No hardware handshake: a cradle cable may not wire RTS/CTS, and writes would then stall.
  t.c_cflag &= ~CRTSCTS;
  // Reads never block in the driver; poll does all the waiting, against our own deadlines.
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  if (::cfsetispeed(&t, *speed) != 0 || ::cfsetospeed(&t, *speed) != 0 ||
      ::tcsetattr(fd.get(), TCSANOW, &t) != 0) {
    *error = Failure("cannot set up", path, errno);
    return std::nullopt;
  }
  // Whatever was queued before we came belongs to nobody's conversation.
  ::tcflush(fd.get(), TCIFLUSH);
  int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    *error = Failure("cannot set up", path, errno);
    return std::nullopt;
  }
  return Line(std::move(fd), path);
}

int Line::WriteRaw(std::string_view bytes) {
  if (base::WriteAll(fd_.get(), bytes.data(), bytes.size()) != bytes.size())
    return errno ? errno : EIO;
  return 0;
}

int Line::WriteAll(std::string_view bytes) {
  if (socket_) {
    // A socket has no output queue to drain: the bytes are on their way once written.
    return telnet_ ? WriteRaw(TelnetEscape(bytes)) : WriteRaw(bytes);
  }
  if (base::WriteAll(fd_.get(), bytes.data(), bytes.size()) != bytes.size()) return errno;
  // The reply time-out counts from when the packet has left, which on a slow line is well
  // after write() returns. Draining is harmless on a pseudo-terminal; flushing would not be.
  while (::tcdrain(fd_.get()) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

ReadResult Line::Read(size_t max, int first_ms, int gap_ms) {
  using Clock = std::chrono::steady_clock;
  ReadResult result;
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(first_ms);
  while (result.bytes.size() < max) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    int wait = static_cast<int>(std::max<long long>(0, left.count()));
    pollfd p{fd_.get(), POLLIN, 0};
    int ready = ::poll(&p, 1, wait);
    if (ready < 0) {
      if (errno == EINTR) continue;
      result.end = ReadEnd::kError;
      result.error = errno;
      return result;
    }
    if (ready == 0) {
      result.end = result.bytes.empty() ? ReadEnd::kTimeout : ReadEnd::kQuiet;
      return result;
    }
    if (p.revents & POLLIN) {
      char buf[512];
      ssize_t n = ::read(fd_.get(), buf, std::min(sizeof buf, max - result.bytes.size()));
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        // A pseudo-terminal's slave reads EIO once its master is closed.
        result.end = errno == EIO ? ReadEnd::kHangup : ReadEnd::kError;
        result.error = errno;
        return result;
      }
      if (n > 0 && telnet_) {
        // Only data counts: a Telnet command neither fills the read nor starts the gap.
        std::string answers;
        const std::string data =
            telnet_->Take(std::string_view(buf, static_cast<size_t>(n)), &answers);
        if (!answers.empty()) (void)WriteRaw(answers);
        if (data.empty()) continue;
        result.bytes += data;
        deadline = Clock::now() + std::chrono::milliseconds(gap_ms);
        continue;
      }
      if (n > 0) {
        result.bytes.append(buf, static_cast<size_t>(n));
        deadline = Clock::now() + std::chrono::milliseconds(gap_ms);
        continue;
      }
      // The end of a socket: the device server closed the connection.
      if (socket_) {
        result.end = ReadEnd::kHangup;
        result.error = EIO;
        return result;
      }
      // While another process keeps the slave open, a closed master reads as end of file
      // with POLLIN|POLLHUP, which would otherwise spin here until the deadline.
      if (p.revents & (POLLHUP | POLLERR)) {
        result.end = ReadEnd::kHangup;
        result.error = EIO;
        return result;
      }
      continue;
    }
    result.end = (p.revents & POLLNVAL) ? ReadEnd::kError : ReadEnd::kHangup;
    result.error = (p.revents & POLLNVAL) ? EBADF : EIO;
    return result;
  }
  result.end = ReadEnd::kFull;
  return result;
}

}  // namespace dockterm
