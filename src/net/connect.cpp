#include "net/connect.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include "base/deadline.h"

namespace net {
namespace {

// One connect to one address, waited for until deadline or the wake: the connected socket,
// or an empty one with *number set (ETIMEDOUT at the deadline, ECANCELED for the wake).
base::UniqueFd ConnectOne(const HostAddress& to, const io::Wake& wake, base::Deadline deadline,
                          int* number) {
  base::UniqueFd fd(::socket(to.family(), SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) {
    *number = errno;
    return fd;
  }
  if (::connect(fd.get(), to.addr(), to.len) == 0) return fd;
  if (errno != EINPROGRESS && errno != EINTR) {
    *number = errno;
    return base::UniqueFd();
  }
  // The connect goes on in the kernel; its end is the socket turning writable.
  for (;;) {
    pollfd fds[2] = {{fd.get(), POLLOUT, 0}, {wake.fd, POLLIN, 0}};
    const nfds_t count = wake ? 2 : 1;
    const int r = base::PollUntil(fds, count, deadline);
    if (r < 0) {
      *number = errno;
      return base::UniqueFd();
    }
    if (r == 0) {
      *number = ETIMEDOUT;
      return base::UniqueFd();
    }
    if (count == 2 && (fds[1].revents & POLLIN) && wake.came()) {
      *number = ECANCELED;
      return base::UniqueFd();
    }
    if (fds[0].revents != 0) break;
  }
  int err = 0;
  socklen_t len = sizeof err;
  if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
  if (err != 0) {
    *number = err;
    return base::UniqueFd();
  }
  return fd;
}

}  // namespace

int ConnectAddresses(const std::vector<HostAddress>& addresses, const io::Wake& wake,
                     int timeout_ms, Connected* out, SockError* error) {
  *out = {};
  *error = {};
  error->number = EHOSTUNREACH;  // no address at all
  error->text = "connect() failed";
  // One bound for all the addresses together: a host with several that do not answer takes
  // no longer than one would.
  const base::Deadline deadline = base::Deadline::InOrNever(timeout_ms);
  for (const HostAddress& to : addresses) {
    base::UniqueFd fd = ConnectOne(to, wake, deadline, &error->number);
    if (!fd) {
      // The time is up, or a stop was asked for: no further address is tried.
      if (error->number == ETIMEDOUT || error->number == ECANCELED) return kSockOpen;
      continue;
    }
    // Every client here sends a request and then waits for its answer, and some send a
    // request in two pieces (an HTTP upload's head, then its body). Nagle's rule would hold
    // the second piece back until the server acknowledged the first, which a server that
    // delays its acknowledgements does only after 40 ms.
    const int on = 1;
    (void)::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    *error = {};
    out->transport = std::make_unique<io::SocketTransport>(std::move(fd));
    out->transport->SetWake(wake);
    out->peer = to.text;
    return kSockOk;
  }
  return kSockOpen;
}

int ConnectTransport(const std::string& host, const std::string& port, const io::Wake& wake,
                     int timeout_ms, Connected* out, SockError* error) {
  *out = {};
  *error = {};
  const int port_number = ResolvePort(port);
  std::vector<HostAddress> addresses;
  if (port_number == 0 || !ResolveHost(host, port_number, &addresses)) return kSockResolve;
  return ConnectAddresses(addresses, wake, timeout_ms, out, error);
}

}  // namespace net
