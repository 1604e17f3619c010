// The data-listen channel: listening on a local port, accepting, and the fixed data port
// that must bind again right after a transfer.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "loopback.h"
#include "net/socket.h"

namespace {

// The whole exchange runs on one thread, so each step has to leave its bytes or its connection
// waiting in the kernel for the next step to pick up.
TEST(SockListen, AcceptedConnectionCarriesDataBothWays) {
  // A dotted address and a name that has to be looked up must give the same listening socket, so
  // both take the full exchange.
  for (const char* host : {"127.0.0.1", "localhost"}) {
    SCOPED_TRACE(host);
    const std::string port = std::to_string(net_test::FreePort());
    int listening = net::kNoSocket;
    ASSERT_EQ(net::SockListen(&listening, host, port), net::kSockOk);
    EXPECT_TRUE(net_test::IsCloseOnExec(listening));

    for (int round = 0; round < 2; ++round) {  // the listening socket stays usable
      SCOPED_TRACE(round);
      int client = net::kNoSocket;
      // The kernel completes the connection from the listen queue, so this returns although
      // SockAccept has not been called yet. The other order would block this thread.
      ASSERT_EQ(net::SockConnect(&client, "127.0.0.1", port), net::kSockOk);
      int accepted = net::kNoSocket;
      ASSERT_EQ(net::SockAccept(listening, &accepted), net::kSockOk);
      EXPECT_TRUE(net_test::IsCloseOnExec(accepted));
      EXPECT_TRUE(net_test::IsOpen(listening));

      char buf[32];
      int got = 0;
      // The accepted side uses the data channel's calls and the client side the client channel's.
      // The length 10 is eight visible characters plus CR and LF.
      ASSERT_EQ(net::DataSockSendAll(accepted, "150 data\r\n", 10, 5000), net::kSockOk);
      ASSERT_EQ(net::SockRecv(client, buf, sizeof buf, 1000, &got), net::kSockOk);
      EXPECT_EQ(std::string(buf, got), "150 data\r\n");
      ASSERT_EQ(net::SockSendAll(client, "file", 4, 5000), net::kSockOk);
      ASSERT_EQ(net::DataSockRecv(accepted, buf, sizeof buf, 1000, &got), net::kSockOk);
      EXPECT_EQ(std::string(buf, got), "file");
      EXPECT_EQ(net::SockClose(client), 0);
      // The client has closed with nothing left unread, so the receive succeeds with zero bytes.
      // That is how an orderly end is told from a time-out or a reset.
      EXPECT_EQ(net::DataSockRecv(accepted, buf, sizeof buf, 1000, &got), net::kSockOk);
      EXPECT_EQ(got, 0);
      EXPECT_EQ(net::DataSockClose(accepted), 0);
    }
    EXPECT_EQ(net::DataSockClose(listening), 0);
  }
}

TEST(SockListen, FailuresLeaveNothingOpen) {
  // This must live until the end of the test, because its open socket is what keeps the port in
  // the last row occupied.
  net_test::Listener taken;  // binds without SO_REUSEADDR and listens
  struct Case {
    const char* name;
    const char* host;
    std::string port;
    int want_result;
    int want_number;
    const char* want_text;
  };
  const Case cases[] = {
      {"port 0", "127.0.0.1", "0", net::kSockResolve, 0, nullptr},
      {"empty port", "127.0.0.1", "", net::kSockResolve, 0, nullptr},
      {"unknown service", "127.0.0.1", "nosuchservice", net::kSockResolve, 0, nullptr},
      {"port in use", "127.0.0.1", taken.port_text(), net::kSockOpen, EADDRINUSE, "bind() failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Counted anew for each row, so a descriptor leaked by one row is not blamed on the next. It
    // matters most for the port in use, where a socket has to exist before bind() can fail.
    const int before = net_test::OpenDescriptors();
    // A number that is not kNoSocket, so the check after the call proves that a failure overwrites
    // the output.
    int listening = 1234;
    EXPECT_EQ(net::SockListen(&listening, c.host, c.port), c.want_result);
    EXPECT_EQ(listening, net::kNoSocket);
    EXPECT_EQ(net_test::OpenDescriptors(), before);
    // Rows with a null text are about resolving and check only the result, the output and the
    // descriptor count; their want_number is not compared.
    if (c.want_text != nullptr) {
      EXPECT_EQ(net::DataSockLastError().number, c.want_number);
      EXPECT_EQ(net::DataSockLastError().text, c.want_text);
    }
  }
}

TEST(SockAccept, FailureClosesTheListeningSocket) {
  int listening = net::kNoSocket;
  ASSERT_EQ(net::SockListen(&listening, "127.0.0.1", std::to_string(net_test::FreePort())),
            net::kSockOk);
  // A listening socket that is shut down refuses every accept.
  ASSERT_EQ(::shutdown(listening, SHUT_RDWR), 0);
  int accepted = 1234;
  // A failed accept costs the caller both sockets: the output becomes kNoSocket and the listening
  // socket is closed. The test therefore does not close it again, as its number could by then
  // belong to another descriptor.
  EXPECT_EQ(net::SockAccept(listening, &accepted), net::kSockOpen);
  EXPECT_EQ(accepted, net::kNoSocket);
  EXPECT_FALSE(net_test::IsOpen(listening));
  EXPECT_EQ(net::DataSockLastError().number, EINVAL);
  EXPECT_EQ(net::DataSockLastError().text, "accept() failed");
}

TEST(SockListen, FixedPortBindsAgainRightAfterATransfer) {
  // Chosen once, outside the loop, since the test is about binding the same number again.
  const std::string port = std::to_string(net_test::FreePort());
  for (int transfer = 0; transfer < 3; ++transfer) {
    SCOPED_TRACE(transfer);
    int listening = net::kNoSocket;
    // Rounds 1 and 2 bind while the connection of the round before may still be in TIME_WAIT.
    // Without address reuse on the listening socket, bind() would fail there with EADDRINUSE.
    ASSERT_EQ(net::SockListen(&listening, "127.0.0.1", port), net::kSockOk)
        << net::DataSockLastError().text << " " << net::DataSockLastError().number;
    int client = net::kNoSocket;
    ASSERT_EQ(net::SockConnect(&client, "127.0.0.1", port), net::kSockOk);
    int accepted = net::kNoSocket;
    ASSERT_EQ(net::SockAccept(listening, &accepted), net::kSockOk);
    ASSERT_EQ(net::DataSockSendAll(accepted, "data", 4, 5000), net::kSockOk);
    // This side closes first, as after a sent file, so the data port's connection stays in
    // TIME_WAIT once the client closes too.
    EXPECT_EQ(net::DataSockClose(accepted), 0);
    char buf[8];
    int got = 0;
    // The first receive takes the four bytes and the second finds the end of the stream, so this
    // side's close has arrived before the client closes.
    ASSERT_EQ(net::SockRecv(client, buf, sizeof buf, 1000, &got), net::kSockOk);
    ASSERT_EQ(net::SockRecv(client, buf, sizeof buf, 1000, &got), net::kSockOk);
    EXPECT_EQ(got, 0);
    EXPECT_EQ(net::SockClose(client), 0);
    // The listening socket must be gone before the next round, or that round would meet a live
    // listener and not just an old connection.
    EXPECT_EQ(net::DataSockClose(listening), 0);
  }
}

}  // namespace
