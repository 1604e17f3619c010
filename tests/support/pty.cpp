/*
 * Opens a pseudo-terminal, makes it raw through the slave and then keeps just the master and the
 * slave's path for the program under test. Write loops until the whole string is in; Read gathers
 * bytes under a total deadline and, once something has come, a shorter limit on silence.
 */
#include "support/pty.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace testing_support {

PtyPair::PtyPair() {
  int master = -1, slave = -1;
  char name[256];
  if (::openpty(&master, &slave, name, nullptr, nullptr) != 0)
    throw std::runtime_error("openpty failed");
  termios t;
  ::tcgetattr(slave, &t);
  ::cfmakeraw(&t);
  ::tcsetattr(slave, TCSANOW, &t);
  ::close(slave);
  ::fcntl(master, F_SETFD, FD_CLOEXEC);
  master_.reset(master);
  slave_path_ = name;
}

void PtyPair::Write(const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(master_.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("write to pty master failed");
    done += static_cast<size_t>(n);
  }
}

std::string PtyPair::Read(size_t len, std::chrono::milliseconds total,
                          std::chrono::milliseconds gap) {
  using clock = std::chrono::steady_clock;
  std::string out;
  auto deadline = clock::now() + total;
  while (out.size() < len) {
    auto now = clock::now();
    if (now >= deadline) break;
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    // With total 1000 ms and gap 200 ms, the first byte may take the full second; after it, each
    // wait is 200 ms at most.
    if (!out.empty() && wait > gap) wait = gap;
    pollfd p{master_.get(), POLLIN, 0};
    // The cast rounds down, so the extra millisecond keeps a remainder under 1 ms from becoming a
    // poll that does not wait.
    int r = ::poll(&p, 1, static_cast<int>(wait.count()) + 1);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      if (!out.empty()) break;  // the gap passed
      continue;
    }
    char buf[4096];
    ssize_t n = ::read(master_.get(), buf, std::min(sizeof buf, len - out.size()));
    if (n <= 0) break;  // EIO: no slave is open
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

}  // namespace testing_support
