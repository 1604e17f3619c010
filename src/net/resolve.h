#pragma once
// Host and port texts as the socket layer reads them, apart from any socket so that the
// rules can be checked on their own.
//
// A host is a literal address or a name. A literal is a dotted IPv4 address, or an IPv6
// address, bare ("::1") or in brackets ("[::1]"); where a port follows the host in one text
// an IPv6 address must stand in brackets ("[2001:db8::1]:2121"). A name is looked up for
// every address family, and its addresses are kept in the order the resolver gives them
// (the system's address selection: on a machine with both, IPv6 first as a rule).
#include <netinet/in.h>
#include <sys/socket.h>

#include <string>
#include <vector>

namespace net {

// One address of a host, with its port, ready for connect or bind.
struct HostAddress {
  sockaddr_storage sa{};
  socklen_t len = 0;
  // The numeric address: a dotted IPv4 literal exactly as given, otherwise the address as
  // inet_ntop writes it (IPv6 without brackets, a mapped IPv4 address dotted).
  std::string text;
  int family() const { return sa.ss_family; }
  const sockaddr* addr() const { return reinterpret_cast<const sockaddr*>(&sa); }
};

// A literal address (see above) with port; false for anything else, a name included. An
// IPv4 address mapped into IPv6 (::ffff:a.b.c.d) is taken as the IPv4 address it is.
bool ParseLiteral(const std::string& host, int port, HostAddress* out);

// Every address of host with port: the literal itself, or each address of the name (IPv4
// and IPv6) in the resolver's order, without repeats. False when there is none, an empty
// text included (getaddrinfo would answer with the local host).
bool ResolveHost(const std::string& host, int port, std::vector<HostAddress>* out);

// The local address a listening socket binds to: every local IPv4 address for an empty
// text, otherwise the first address of host as ResolveHost reads it.
bool ResolveListenHost(const std::string& host, int port, HostAddress* out);

// The numeric text of a socket address of either family (as HostAddress::text, but IPv4
// always as inet_ntop writes it); "" for another family.
std::string AddressText(const sockaddr* sa);

// True when two socket addresses hold the same IP address (ports aside). An IPv4 address and
// the same address mapped into IPv6 (::ffff:a.b.c.d) count as the same: a dual-stack server
// may reach us through either.
bool SameAddress(const sockaddr* a, const sockaddr* b);

// The host written where a port follows it: an IPv6 address in brackets, anything else as
// it is.
std::string BracketHost(const std::string& host);

// A TCP service name ("ftp") or a decimal number: the port, 1 to 65535. 0 when the text is
// neither (empty, a name no service has, a number out of range) or names port 0.
int ResolvePort(const std::string& port);

}  // namespace net
