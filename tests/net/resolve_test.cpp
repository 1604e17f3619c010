// Host and port texts as the socket layer reads them.
#include "net/resolve.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

TEST(Resolve, PortIsAServiceNameOrADecimalNumber) {
  struct Case {
    const char* text;
    int want;
  };
  // 0 stands for every text that gives no port, and the text "0" gives it too. Leading zeros stay
  // decimal: "00021" is 21, not the octal 17. Trailing letters, a leading space and a sign are
  // refused, not skipped.
  const Case cases[] = {
      {"21", 21},          {"ftp", 21},       {"http", 80},      {"1", 1},
      {"65535", 65535},    {"00021", 21},     {"0", 0},          {"", 0},
      {"nosuchservice", 0}, {"65536", 0},     {"99999999999", 0}, {"21x", 0},
      {" 21", 0},          {"-21", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(net::ResolvePort(c.text), c.want);
  }
}

// The literal forms and a name: every address comes back with the port in it and its
// numeric text (a dotted address as given, IPv6 as inet_ntop writes it, brackets off).
TEST(Resolve, LiteralsAreTakenAsTheyStandAndANameIsLookedUp) {
  struct Case {
    const char* host;
    bool ok;
    int family;
    const char* text;
  };
  const Case cases[] = {
      {"127.0.0.1", true, AF_INET, "127.0.0.1"},
      {"localhost", true, AF_INET, "127.0.0.1"},  // the first of its addresses, below
      {"::1", true, AF_INET6, "::1"},
      {"[::1]", true, AF_INET6, "::1"},
      {"2001:DB8:0:0::1", true, AF_INET6, "2001:db8::1"},
      {"[2001:db8::1]", true, AF_INET6, "2001:db8::1"},
      {"::ffff:127.0.0.1", true, AF_INET, "127.0.0.1"},  // IPv4 on the wire
      {"[::ffff:7f00:2]", true, AF_INET, "127.0.0.2"},
      {"", false, 0, ""},
      {"[]", false, 0, ""},
      {"[::1", false, 0, ""},
      {"::1]", false, 0, ""},
      {"[127.0.0.1]", false, 0, ""},      // brackets are for IPv6 only
      {"[::1]:2121", false, 0, ""},      // a port belongs in its own field
      {"2001:db8::1::2", false, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    std::vector<net::HostAddress> all;
    ASSERT_EQ(net::ResolveHost(c.host, 2121, &all), c.ok);
    if (!c.ok) {
      EXPECT_TRUE(all.empty());
      continue;
    }
    ASSERT_FALSE(all.empty());
    const net::HostAddress& a = std::string(c.host) == "localhost" ? *std::find_if(
        all.begin(), all.end(), [](const net::HostAddress& h) { return h.family() == AF_INET; })
                                                                  : all.front();
    EXPECT_EQ(a.family(), c.family);
    EXPECT_EQ(a.text, c.text);
    EXPECT_EQ(net::AddressText(a.addr()), c.text);
    const uint16_t port = a.family() == AF_INET6
                              ? reinterpret_cast<const sockaddr_in6*>(&a.sa)->sin6_port
                              : reinterpret_cast<const sockaddr_in*>(&a.sa)->sin_port;
    EXPECT_EQ(ntohs(port), 2121);
    EXPECT_EQ(a.len, c.family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in));
  }
}

TEST(Resolve, ListenHostEmptyIsEveryLocalIpv4Address) {
  net::HostAddress a;
  ASSERT_TRUE(net::ResolveListenHost("", 21, &a));
  ASSERT_EQ(a.family(), AF_INET);
  EXPECT_EQ(reinterpret_cast<const sockaddr_in*>(&a.sa)->sin_addr.s_addr, htonl(INADDR_ANY));
  ASSERT_TRUE(net::ResolveListenHost("::1", 21, &a));
  EXPECT_EQ(a.family(), AF_INET6);
  EXPECT_EQ(a.text, "::1");
}

// A socket address as accept or getsockname fill it in: mapped IPv4 addresses stay IPv6.
sockaddr_storage Raw(const char* text, int port) {
  sockaddr_storage sa{};
  auto* v4 = reinterpret_cast<sockaddr_in*>(&sa);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&sa);
  if (inet_pton(AF_INET, text, &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<uint16_t>(port));
  } else if (inet_pton(AF_INET6, text, &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<uint16_t>(port));
  }
  return sa;
}

TEST(Resolve, SameAddressComparesEitherFamilyAndIgnoresThePort) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  const Case cases[] = {
      {"127.0.0.1", "127.0.0.1", true},
      {"127.0.0.1", "127.0.0.2", false},
      {"::1", "0:0::1", true},
      {"::1", "::2", false},
      {"127.0.0.1", "::ffff:127.0.0.1", true},  // a dual-stack server's view of an IPv4 peer
      {"::ffff:127.0.0.1", "::ffff:127.0.0.1", true},
      {"127.0.0.2", "::ffff:127.0.0.1", false},
      {"127.0.0.1", "::1", false},
      {"::127.0.0.1", "127.0.0.1", false},      // compatible form, not mapped
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    const sockaddr_storage a = Raw(c.a, 21), b = Raw(c.b, 2121);
    const auto* pa = reinterpret_cast<const sockaddr*>(&a);
    const auto* pb = reinterpret_cast<const sockaddr*>(&b);
    EXPECT_EQ(net::SameAddress(pa, pb), c.same);
    EXPECT_EQ(net::SameAddress(pb, pa), c.same);
  }
}

TEST(Resolve, BracketHostBracketsIpv6Only) {
  EXPECT_EQ(net::BracketHost("::1"), "[::1]");
  EXPECT_EQ(net::BracketHost("192.168.0.1"), "192.168.0.1");
  EXPECT_EQ(net::BracketHost("ftp.example.com"), "ftp.example.com");
  EXPECT_EQ(net::BracketHost(""), "");
}

}  // namespace
