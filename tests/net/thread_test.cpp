// Two threads using the layer at once, as a relay on the line thread and the IP test dialog
// on the window thread do: each sees only what its own calls left in the error records, the
// peer address text and the readiness set.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "loopback.h"
#include "net/socket.h"

namespace {

// Repeats operations whose outcome the thread knows and writes down every record that
// differs from it. kind 0 connects and times out; kind 1 fails to connect and sends to a
// peer that is gone. Both use each channel in turn.
std::vector<std::string> Work(int kind, net_test::Clock::time_point end) {
  std::vector<std::string> wrong;
  auto expect = [&wrong](bool ok, const std::string& what) {
    if (!ok) wrong.push_back(what);
  };
  net_test::Listener listener;
  for (int i = 0; net_test::Clock::now() < end; ++i) {
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) std::abort();
    base::UniqueFd mine(sv[0]), peer(sv[1]);
    const bool data = i % 2 == 1;
    auto record = data ? net::DataSockLastError : net::SockLastError;
    net::SockSetClear();
    net::SockSetAdd(mine.get());
    int sock = net::kNoSocket;
    if (kind == 0) {
      expect(net::SockConnect(&sock, "127.0.0.1", listener.port_text()) == net::kSockOk, "connect");
      base::UniqueFd server = listener.Accept();
      char buf[4];
      int got;
      auto recv = data ? net::DataSockRecv : net::SockRecv;
      expect(recv(sock, buf, sizeof buf, 2, &got) == net::kSockRecv, "recv");
      expect(record().number == EAGAIN, "recv number");
      expect(record().text == "recv() failed", "recv text");
      expect(net::SockPeerAddress() == "127.0.0.1", "peer address");
      (void)::write(peer.get(), "x", 1);
      expect(net::SockSetWait(1000) == 1, "set wait");
      expect(net::SockSetIsReady(mine.get()) == 2, "set ready");
      expect((data ? net::DataSockClose : net::SockClose)(sock) == 0, "close");
      expect(record().number == 0, "close number");
    } else {
      expect(net::SockConnect(&sock, "127.0.0.1", "0") == net::kSockResolve, "connect");
      expect(net::SockPeerAddress().empty(), "peer address");
      peer.reset();
      int sent;
      auto send = data ? net::DataSockSend : net::SockSend;
      expect(send(mine.get(), "x", 1, 5000, &sent) == net::kSockSend, "send");
      expect(record().number == EPIPE, "send number");
      expect(record().text == "send() failed", "send text");
      expect(net::SockSetWait(0) == 1, "set wait");  // the peer's close reads as ready
      expect(net::SockSetIsReady(mine.get()) == 2, "set ready");
    }
  }
  return wrong;
}

TEST(SocketThreads, EachThreadHasItsOwnRecordsAndSet) {
  std::vector<std::string> wrong0, wrong1;
  // Side by side for a while, so that each thread's calls fall between the other's.
  const auto end = net_test::Clock::now() + std::chrono::milliseconds(150);
  std::thread t0([&] { wrong0 = Work(0, end); });
  std::thread t1([&] { wrong1 = Work(1, end); });
  t0.join();
  t1.join();
  EXPECT_TRUE(wrong0.empty()) << wrong0.size() << " wrong, first: " << wrong0.front();
  EXPECT_TRUE(wrong1.empty()) << wrong1.size() << " wrong, first: " << wrong1.front();
}

}  // namespace
