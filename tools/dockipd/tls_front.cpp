#include "dockipd/tls_front.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "dockipd/log.h"
#include "dockipd/server.h"
#include "io/tls_transport.h"

namespace dockipd {
namespace {

// Moves bytes both ways until one side ends. One thread for both directions: an SSL
// connection takes no reads and writes from two threads at once.
void Pump(Server& server, std::unique_ptr<io::TlsTransport> tls, base::UniqueFd pair,
          int timeout_ms) {
  char buf[16384];
  for (;;) {
    pollfd fds[3] = {{tls->fd(), POLLIN, 0}, {pair.get(), POLLIN, 0}, {server.stop_fd(), POLLIN, 0}};
    if (::poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[2].revents) break;
    if (fds[0].revents) {
      // A whole record is read (up to timeout_ms for its rest); a record without data (a
      // session ticket, an alert of no matter) ends in a time-out of nothing.
      const io::NetResult r = tls->Receive(buf, sizeof buf, timeout_ms);
      if (r.end == io::NetEnd::kTimeout) continue;
      if (!r.ok()) break;
      // A record's data fits buf whole, so OpenSSL holds nothing back that poll would not
      // show.
      if (::send(pair.get(), buf, r.count, MSG_NOSIGNAL) != static_cast<ssize_t>(r.count)) break;
      continue;
    }
    if (fds[1].revents) {
      const ssize_t n = ::recv(pair.get(), buf, sizeof buf, 0);
      if (n <= 0) {
        (void)tls->Shutdown(timeout_ms);
        break;
      }
      if (!tls->Send(buf, static_cast<size_t>(n), timeout_ms).ok()) break;
    }
  }
}

}  // namespace

std::shared_ptr<io::TlsContext> LoadTlsFront(const std::string& cert, const std::string& key,
                                             std::string* error) {
  std::shared_ptr<io::TlsContext> context;
  if (io::TlsContext::MakeServer(cert, key, &context, error) != 0) return nullptr;
  return context;
}

base::UniqueFd StartTlsFront(Server& server, const std::shared_ptr<io::TlsContext>& context,
                             base::UniqueFd sock, const std::string& peer) {
  const int timeout_ms = server.options().timeout_ms;
  auto plain = std::make_unique<io::SocketTransport>(std::move(sock));
  // The stop ends the handshake: the server's stop descriptor stays readable once it came.
  const int stop = server.stop_fd();
  plain->SetWake(io::Wake{stop, [stop] {
                            pollfd p{stop, POLLIN, 0};
                            return ::poll(&p, 1, 0) > 0;
                          }});
  std::unique_ptr<io::TlsTransport> tls;
  const io::TlsHandshake h = io::TlsTransport::Accept(std::move(plain), context, timeout_ms, &tls);
  if (!h.ok()) {
    Log("client %s: TLS refused: %s", peer.c_str(), h.reason.c_str());
    return base::UniqueFd();
  }
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    Log("client %s: no socket pair for TLS: %s", peer.c_str(), std::strerror(errno));
    return base::UniqueFd();
  }
  base::UniqueFd mine(ends[0]);
  auto theirs = std::make_shared<base::UniqueFd>(ends[1]);
  auto shared_tls = std::make_shared<std::unique_ptr<io::TlsTransport>>(std::move(tls));
  if (!server.Spawn([&server, shared_tls, theirs, timeout_ms] {
        Pump(server, std::move(*shared_tls), std::move(*theirs), timeout_ms);
      }))
    return base::UniqueFd();
  return mine;
}

}  // namespace dockipd
