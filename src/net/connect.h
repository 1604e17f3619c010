#pragma once
// The connect of the network sessions: host and port as the socket layer reads them
// (net/resolve.h), a connect whose wait is bounded and ended by a wake, and the connected
// socket handed over as a transport.
#include <memory>
#include <string>

#include "io/socket_transport.h"
#include "io/wake.h"
#include "net/socket.h"

namespace net {

struct Connected {
  std::unique_ptr<io::SocketTransport> transport;
  std::string peer;  // the server's dotted address
};

// kSockOk with *out filled; kSockResolve when host or port cannot be read (or port 0);
// kSockOpen when the socket or the connect failed, the connect did not complete within
// timeout_ms (0 or less: the kernel's own limit), or the wake came. *error names the failure
// (ETIMEDOUT for the time-out, ECANCELED for the wake). The transport carries the wake.
int ConnectTransport(const std::string& host, const std::string& port, const io::Wake& wake,
                     int timeout_ms, Connected* out, SockError* error);

}  // namespace net
