// Host and port texts as the socket layer reads them.
#include "net/resolve.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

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

TEST(Resolve, DottedHostIsTakenAsGivenAndANameIsLookedUp) {
  struct Case {
    const char* host;
    bool ok;
    const char* dotted;
  };
  const Case cases[] = {
      {"127.0.0.1", true, "127.0.0.1"},
      {"localhost", true, "127.0.0.1"},
      {"", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    in_addr addr{};
    // A successful call must replace the old text, for a dotted host as well as for a name.
    std::string dotted = "stale";
    ASSERT_EQ(net::ResolveHost(c.host, &addr, &dotted), c.ok);
    // After a failure only the result is checked, not what the outputs hold.
    if (!c.ok) continue;
    EXPECT_EQ(dotted, c.dotted);
    char text[INET_ADDRSTRLEN];
    EXPECT_STREQ(inet_ntop(AF_INET, &addr, text, sizeof text), c.dotted);
  }
}

TEST(Resolve, ListenHostEmptyIsEveryLocalAddress) {
  in_addr addr{};
  // All bits set differs from INADDR_ANY, which is 0, so the check below proves that the address
  // was written.
  addr.s_addr = 0xffffffff;
  ASSERT_TRUE(net::ResolveListenHost("", &addr));
  EXPECT_EQ(addr.s_addr, htonl(INADDR_ANY));
  ASSERT_TRUE(net::ResolveListenHost("localhost", &addr));
  EXPECT_EQ(addr.s_addr, htonl(INADDR_LOOPBACK));
}

}  // namespace
