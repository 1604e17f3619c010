#pragma once
// Host and port texts as the socket layer reads them, apart from any socket so that the
// rules can be checked on their own.
#include <netinet/in.h>

#include <string>

namespace net {

// A dotted IPv4 address is taken as it is, and *dotted is that text unchanged; any other text
// is looked up (IPv4, the first address of the answer), and *dotted is that address in dotted
// form. False when neither works, an empty text included.
bool ResolveHost(const std::string& host, in_addr* addr, std::string* dotted);

// The local address a listening socket binds to: every local address for an empty text,
// otherwise the host as ResolveHost reads it.
bool ResolveListenHost(const std::string& host, in_addr* addr);

// A TCP service name ("ftp") or a decimal number: the port, 1 to 65535. 0 when the text is
// neither (empty, a name no service has, a number out of range) or names port 0.
int ResolvePort(const std::string& port);

}  // namespace net
