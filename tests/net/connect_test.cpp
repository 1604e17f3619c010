// The sessions' connect against real listeners on both loopback addresses: IPv6 literals, and
// the addresses of a host tried in turn until one takes the connect.
#include "net/connect.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <string>
#include <vector>

#include "base/unique_fd.h"

namespace {

// A socket listening on a loopback address (127.0.0.1 or ::1) at port (0: the kernel
// chooses); empty when the address cannot be bound.
struct Listening {
  base::UniqueFd fd;
  int port = 0;
};

Listening ListenOn(const char* literal, int port) {
  Listening l;
  net::HostAddress at;
  if (!net::ParseLiteral(literal, port, &at)) return l;
  base::UniqueFd fd(::socket(at.family(), SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd || ::bind(fd.get(), at.addr(), at.len) != 0 || ::listen(fd.get(), 4) != 0) return l;
  sockaddr_storage bound{};
  socklen_t len = sizeof bound;
  ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&bound), &len);
  l.port = ntohs(bound.ss_family == AF_INET6
                     ? reinterpret_cast<const sockaddr_in6*>(&bound)->sin6_port
                     : reinterpret_cast<const sockaddr_in*>(&bound)->sin_port);
  l.fd = std::move(fd);
  return l;
}

bool HasIpv6Loopback() { return static_cast<bool>(ListenOn("::1", 0).fd); }

TEST(ConnectTransport, Ipv6LiteralBareOrInBrackets) {
  if (!HasIpv6Loopback()) GTEST_SKIP() << "no IPv6 loopback on this machine";
  const Listening server = ListenOn("::1", 0);
  for (const char* host : {"::1", "[::1]", "0:0:0:0:0:0:0:1"}) {
    SCOPED_TRACE(host);
    net::Connected made;
    net::SockError error;
    ASSERT_EQ(net::ConnectTransport(host, std::to_string(server.port), io::Wake{}, 2000, &made,
                                    &error),
              net::kSockOk)
        << error.number;
    EXPECT_EQ(made.peer, "::1");
    std::string local;
    EXPECT_EQ(net::SockLocalAddress(made.transport->fd(), &local), 0);
    EXPECT_EQ(local, "::1");
  }
}

// A host's addresses in turn: one that refuses is passed over, the first that listens wins.
TEST(ConnectAddresses, EachAddressInTurnUntilOneConnects) {
  if (!HasIpv6Loopback()) GTEST_SKIP() << "no IPv6 loopback on this machine";
  struct Case {
    const char* name;
    std::vector<const char*> order;
    std::vector<const char*> listening;
    const char* want_peer;  // nullptr: none connects
  };
  const Case cases[] = {
      {"IPv6 refuses, IPv4 listens", {"::1", "127.0.0.1"}, {"127.0.0.1"}, "127.0.0.1"},
      {"IPv4 refuses, IPv6 listens", {"127.0.0.1", "::1"}, {"::1"}, "::1"},
      {"both listen: the first", {"::1", "127.0.0.1"}, {"::1", "127.0.0.1"}, "::1"},
      {"both listen: the first", {"127.0.0.1", "::1"}, {"::1", "127.0.0.1"}, "127.0.0.1"},
      {"none listens", {"::1", "127.0.0.1"}, {}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One port on both addresses: the kernel's choice on one, bound on the other too, so
    // that the refusing address is known to have no listener there.
    Listening first = ListenOn("127.0.0.1", 0);
    ASSERT_TRUE(first.fd);
    Listening second = ListenOn("::1", first.port);
    if (!second.fd) continue;  // taken on ::1 by something else: try the next case
    auto wanted = [&](const char* a) {
      for (const char* l : c.listening)
        if (std::string(l) == a) return true;
      return false;
    };
    if (!wanted("127.0.0.1")) first.fd.reset();
    if (!wanted("::1")) second.fd.reset();
    std::vector<net::HostAddress> addresses;
    for (const char* a : c.order) {
      net::HostAddress h;
      ASSERT_TRUE(net::ParseLiteral(a, first.port, &h));
      addresses.push_back(h);
    }
    net::Connected made;
    net::SockError error;
    const int rc = net::ConnectAddresses(addresses, io::Wake{}, 5000, &made, &error);
    if (c.want_peer == nullptr) {
      EXPECT_EQ(rc, net::kSockOpen);
      EXPECT_EQ(error.number, ECONNREFUSED);
      EXPECT_FALSE(made.transport);
      continue;
    }
    ASSERT_EQ(rc, net::kSockOk) << error.number;
    EXPECT_EQ(made.peer, c.want_peer);
    std::string local;
    EXPECT_EQ(net::SockLocalAddress(made.transport->fd(), &local), 0);
    EXPECT_EQ(local, c.want_peer);
  }
}

// A name with both loopback addresses reaches a server on either one alone. Only where the
// machine's hosts file gives "localhost" both.
TEST(ConnectTransport, NameWithBothFamiliesReachesAServerOnEither) {
  std::vector<net::HostAddress> all;
  ASSERT_TRUE(net::ResolveHost("localhost", 1, &all));
  bool v4 = false, v6 = false;
  for (const net::HostAddress& a : all) (a.family() == AF_INET6 ? v6 : v4) = true;
  if (!v4 || !v6 || !HasIpv6Loopback())
    GTEST_SKIP() << "localhost does not resolve to both 127.0.0.1 and ::1 here";
  for (const char* only : {"127.0.0.1", "::1"}) {
    SCOPED_TRACE(only);
    const Listening server = ListenOn(only, 0);
    ASSERT_TRUE(server.fd);
    net::Connected made;
    net::SockError error;
    ASSERT_EQ(net::ConnectTransport("localhost", std::to_string(server.port), io::Wake{}, 5000,
                                    &made, &error),
              net::kSockOk)
        << error.number;
    EXPECT_EQ(made.peer, only);
  }
}

}  // namespace
