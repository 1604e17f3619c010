#include "net/connect.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include "base/deadline.h"
#include "net/resolve.h"

namespace net {

int ConnectTransport(const std::string& host, const std::string& port, const io::Wake& wake,
                     int timeout_ms, Connected* out, SockError* error) {
  *out = {};
  *error = {};
  auto fail = [error](int number, int result) {
    error->number = number;
    error->text = "connect() failed";
    return result;
  };
  in_addr addr{};
  std::string dotted;
  if (!ResolveHost(host, &addr, &dotted)) return kSockResolve;
  const int port_number = ResolvePort(port);
  if (port_number == 0) return kSockResolve;
  base::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return fail(errno, kSockOpen);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr = addr;
  sa.sin_port = htons(static_cast<uint16_t>(port_number));
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
    if (errno != EINPROGRESS && errno != EINTR) return fail(errno, kSockOpen);
    // The connect goes on in the kernel; its end is the socket turning writable.
    const base::Deadline deadline = base::Deadline::InOrNever(timeout_ms);
    for (;;) {
      pollfd fds[2] = {{fd.get(), POLLOUT, 0}, {wake.fd, POLLIN, 0}};
      const nfds_t count = wake ? 2 : 1;
      const int r = base::PollUntil(fds, count, deadline);
      if (r < 0) return fail(errno, kSockOpen);
      if (r == 0) return fail(ETIMEDOUT, kSockOpen);
      if (count == 2 && (fds[1].revents & POLLIN) && wake.came()) return fail(ECANCELED, kSockOpen);
      if (fds[0].revents != 0) break;
    }
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0) return fail(errno, kSockOpen);
    if (err != 0) return fail(err, kSockOpen);
  }
  // Every client here sends a request and then waits for its answer, and some send a request
  // in two pieces (an HTTP upload's head, then its body). Nagle's rule would hold the second
  // piece back until the server acknowledged the first, which a server that delays its
  // acknowledgements does only after 40 ms.
  const int on = 1;
  (void)::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  out->transport = std::make_unique<io::SocketTransport>(std::move(fd));
  out->transport->SetWake(wake);
  out->peer = dotted;
  return kSockOk;
}

}  // namespace net
