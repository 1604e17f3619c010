#pragma once
// The connect of the network sessions: host and port as the socket layer reads them
// (net/resolve.h), a connect whose wait is bounded and ended by a wake, and the connected
// socket handed over as a transport.
#include <memory>
#include <string>
#include <vector>

#include "io/socket_transport.h"
#include "io/wake.h"
#include "net/resolve.h"
#include "net/socket.h"

namespace net {

struct Connected {
  std::unique_ptr<io::SocketTransport> transport;
  std::string peer;  // the server's numeric address (HostAddress::text)
};

// kSockOk with *out filled; kSockResolve when host or port cannot be read (or port 0);
// kSockOpen when no address of the host took the connect: each is tried in turn, in the
// resolver's order, until one connects, and the next is tried after a refusal or another
// failure of the one before. timeout_ms (0 or less: the kernel's own limit for each)
// bounds all the tries together, and the wake ends them; neither leaves a further address
// tried. *error names the last failure (ETIMEDOUT for the time-out, ECANCELED for the wake).
// The transport carries the wake.
int ConnectTransport(const std::string& host, const std::string& port, const io::Wake& wake,
                     int timeout_ms, Connected* out, SockError* error);

// The same for addresses already resolved, tried in the order given.
int ConnectAddresses(const std::vector<HostAddress>& addresses, const io::Wake& wake,
                     int timeout_ms, Connected* out, SockError* error);

}  // namespace net
