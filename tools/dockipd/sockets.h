#pragma once
// The few socket calls of the server's own: a listening socket on any port (0 included,
// which the client socket layer refuses), and the two ends' addresses of a connection.
#include <string>

#include "base/unique_fd.h"

namespace dockipd {

// A non-blocking listening TCP socket on the dotted IPv4 address addr and port (0: the
// kernel chooses). Accepted connections are blocking, as the packet layer wants them.
// Empty with a message on failure.
base::UniqueFd ListenTcp(const std::string& addr, int port, int backlog, std::string* error);

// The port a socket is bound to, or -1.
int LocalPort(int fd);
// The dotted IPv4 addresses of a connected socket's two ends, "" when unknown.
std::string LocalAddress(int fd);
std::string PeerAddress(int fd);

}  // namespace dockipd
