// The readiness set: which sockets it watches, and what the last wait found.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "loopback.h"
#include "net/socket.h"

using net_test::Clock;
using net_test::ElapsedMs;

namespace {

struct Pair {
  base::UniqueFd watched, peer;
};

// Each pair is two connected ends that need no port: a byte written to peer makes watched
// readable. The vector owns both descriptors and closes them when it goes.
std::vector<Pair> MakePairs(int n) {
  std::vector<Pair> pairs;
  for (int i = 0; i < n; ++i) {
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) std::abort();
    pairs.push_back({base::UniqueFd(sv[0]), base::UniqueFd(sv[1])});
  }
  return pairs;
}

TEST(SockSet, ListeningSocketIsReadyWhenAConnectionIsPending) {
  int listening = net::kNoSocket;
  const std::string port = std::to_string(net_test::FreePort());
  ASSERT_EQ(net::SockListen(&listening, "127.0.0.1", port), net::kSockOk);
  // The set outlives a single test, so each test empties it before use and again at the end.
  net::SockSetClear();
  EXPECT_EQ(net::SockSetAdd(listening), listening);

  const auto start = Clock::now();
  EXPECT_EQ(net::SockSetWait(150), 0);
  // Five milliseconds of slack allow for rounding in the clock and the wait.
  EXPECT_GE(ElapsedMs(start), 145);
  EXPECT_EQ(net::SockSetIsReady(listening), 0);

  int client = net::kNoSocket;
  ASSERT_EQ(net::SockConnect(&client, "127.0.0.1", port), net::kSockOk);
  // The wait returns how many sockets are ready. The connection is never accepted here; being
  // queued is enough to make the listening socket readable.
  EXPECT_EQ(net::SockSetWait(2000), 1);
  EXPECT_EQ(net::SockSetIsReady(listening), 2);

  net::SockSetClear();
  // Clearing also drops what the last wait found, though the connection is still pending.
  EXPECT_EQ(net::SockSetIsReady(listening), 0);
  EXPECT_EQ(net::SockClose(client), 0);
  EXPECT_EQ(net::DataSockClose(listening), 0);
}

TEST(SockSet, HoldsSixtyFourSocketsInOrderOfAddition) {
  std::vector<Pair> pairs = MakePairs(65);
  net::SockSetClear();
  // The call returns the socket it was given for the 65th as well, so the return value does not
  // show that the set was full; only the waits below do.
  for (const Pair& p : pairs) EXPECT_EQ(net::SockSetAdd(p.watched.get()), p.watched.get());
  const int first = pairs[0].watched.get();
  const int last_kept = pairs[63].watched.get();
  const int extra = pairs[64].watched.get();

  // The 65th was not added: its data wakes nobody.
  ASSERT_EQ(::write(pairs[64].peer.get(), "x", 1), 1);
  EXPECT_EQ(net::SockSetWait(100), 0);
  EXPECT_EQ(net::SockSetIsReady(extra), 0);

  ASSERT_EQ(::write(pairs[63].peer.get(), "x", 1), 1);
  EXPECT_EQ(net::SockSetWait(1000), 1);
  EXPECT_EQ(net::SockSetIsReady(last_kept), 2);
  EXPECT_EQ(net::SockSetIsReady(extra), 0);

  // Removing one makes room for one more; the others keep their places.
  net::SockSetRemove(first);
  net::SockSetAdd(extra);
  ASSERT_EQ(::write(pairs[0].peer.get(), "x", 1), 1);
  // Two are ready: number 63, whose byte was never read, and the extra one, whose byte came before
  // it was added. The removed first socket has data too but is not counted.
  EXPECT_EQ(net::SockSetWait(1000), 2);
  EXPECT_EQ(net::SockSetIsReady(last_kept), 2);
  EXPECT_EQ(net::SockSetIsReady(extra), 2);
  EXPECT_EQ(net::SockSetIsReady(first), 0);
  net::SockSetClear();
}

TEST(SockSet, SignalsDoNotEndTheWait) {
  std::vector<Pair> pairs = MakePairs(1);
  net::SockSetClear();
  net::SockSetAdd(pairs[0].watched.get());
  const auto start = Clock::now();
  int r;
  {
    // About 60 signals fall within the 300 ms. A wait that began again at each of them would last
    // until the storm stops after 3 seconds, past the upper bound below.
    net_test::SignalStorm storm(std::chrono::milliseconds(5));
    r = net::SockSetWait(300);
  }
  const long ms = ElapsedMs(start);
  EXPECT_EQ(r, 0);
  EXPECT_GE(ms, 295);
  EXPECT_LT(ms, 2000);
  net::SockSetClear();
}

TEST(SockSet, SocketNotOpenFailsTheWait) {
  std::vector<Pair> pairs = MakePairs(2);
  net::SockSetClear();
  net::SockSetAdd(pairs[0].watched.get());
  net::SockSetAdd(pairs[1].watched.get());
  ASSERT_EQ(::write(pairs[0].peer.get(), "x", 1), 1);
  // The set still holds the number of this closed descriptor. Nothing is opened before the wait,
  // so the number cannot have come to mean another file.
  pairs[1].watched.reset();
  EXPECT_EQ(net::SockSetWait(100), -1);
  // This socket has a byte waiting, yet a failed wait reports nothing as ready.
  EXPECT_EQ(net::SockSetIsReady(pairs[0].watched.get()), 0);
  net::SockSetClear();
}

}  // namespace
