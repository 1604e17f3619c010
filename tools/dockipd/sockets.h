#pragma once
// The few socket calls of the server's own: a listening socket on any port (0 included,
// which the client socket layer refuses), and the two ends' addresses of a connection.
// Addresses are IPv4 or IPv6, written numerically (IPv6 without brackets).
#include <sys/socket.h>

#include <string>

#include "base/unique_fd.h"

namespace dockipd {

// A numeric IPv4 or IPv6 address with port as a socket address; false for anything else.
bool ParseAddress(const std::string& addr, int port, sockaddr_storage* out, socklen_t* len);

// A non-blocking listening TCP socket on the numeric address addr and port (0: the kernel
// chooses). An IPv6 one takes IPv4 clients too ("::" is every address of both families).
// Accepted connections are blocking, as the packet layer wants them. Empty with a message
// on failure.
base::UniqueFd ListenTcp(const std::string& addr, int port, int backlog, std::string* error);

// The port a socket is bound to, or -1.
int LocalPort(int fd);
// The numeric addresses of a connected socket's two ends, "" when unknown.
std::string LocalAddress(int fd);
std::string PeerAddress(int fd);
// The numeric address and the port of a socket address ("" and -1 for another family).
std::string AddressText(const sockaddr_storage& sa);
int AddressPort(const sockaddr_storage& sa);

}  // namespace dockipd
