// The readiness set: the sockets to watch, in the order of addition, and the ones the last
// wait found readable. poll stands in for select, whose descriptor limit a process with
// many open files would pass; the limit of 64 sockets is the set's own.
#include <algorithm>
#include <cerrno>
#include <vector>

#include "base/deadline.h"
#include "net/socket.h"

namespace net {
namespace {

constexpr size_t kSetLimit = 64;

struct ReadySet {
  std::vector<int> watched;
  std::vector<int> ready;  // of watched, those found readable by the last wait
};

// Per thread, like the error records in socket.cpp and for the same reason: the FTP
// client's active mode on the line thread and a dialog on the window thread must not wait
// on, or report, each other's sockets.
thread_local ReadySet ready_set;

}  // namespace

void SockSetClear() {
  ready_set.watched.clear();
  ready_set.ready.clear();
}

int SockSetAdd(int sock) {
  if (ready_set.watched.size() < kSetLimit) ready_set.watched.push_back(sock);
  return sock;
}

void SockSetRemove(int sock) {
  auto& w = ready_set.watched;
  auto it = std::find(w.begin(), w.end(), sock);
  if (it != w.end()) w.erase(it);
}

int SockSetWait(unsigned timeout_ms) {
  ready_set.ready.clear();
  std::vector<pollfd> fds;
  fds.reserve(ready_set.watched.size());
  for (int sock : ready_set.watched) {
    // A descriptor that is not open fails the whole wait, as select does; poll would skip
    // a negative one and report the others.
    if (sock < 0) {
      errno = EBADF;
      return -1;
    }
    fds.push_back({sock, POLLIN, 0});
  }
  int r = base::PollUntil(fds.data(), fds.size(), base::Deadline::In(timeout_ms));
  if (r <= 0) return r < 0 ? -1 : 0;
  for (const pollfd& p : fds) {
    if (p.revents & POLLNVAL) {
      ready_set.ready.clear();
      errno = EBADF;
      return -1;
    }
    // Readable as select sees it: data, a pending connection, the peer's close or an error,
    // all of which a following receive or accept answers at once.
    if (p.revents & (POLLIN | POLLHUP | POLLERR)) ready_set.ready.push_back(p.fd);
  }
  return static_cast<int>(ready_set.ready.size());
}

int SockSetIsReady(int sock) {
  const auto& r = ready_set.ready;
  return std::find(r.begin(), r.end(), sock) != r.end() ? 2 : 0;
}

}  // namespace net
