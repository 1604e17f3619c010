// The client channel against real loopback peers: connect, receive, send, close, and the
// record each operation leaves.
#include "net/socket.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <thread>
#include <utility>

#include "loopback.h"
#include "support/temp_dir.h"

using net_test::Clock;
using net_test::ElapsedMs;

namespace {

// A connection made by SockConnect; the server side is a plain accepted descriptor.
struct Connection {
  // The destructor closes only a number that is not negative, so a test that closes the client
  // itself puts kNoSocket back here first. It uses plain ::close, which leaves the channels' error
  // records alone.
  int client = net::kNoSocket;
  base::UniqueFd server;
  ~Connection() {
    if (client >= 0) ::close(client);
  }
};

// Fills both ends of c. It returns void because the ASSERT macros return from the function they
// stand in. The listener ends with this call, and the accepted connection lives on without it.
void Connect(Connection& c) {
  net_test::Listener listener;
  ASSERT_EQ(net::SockConnect(&c.client, "127.0.0.1", listener.port_text()), net::kSockOk);
  c.server = listener.Accept();
  ASSERT_TRUE(c.server);
}

// Expects one write to take everything, which holds for the few bytes the tests pass; it does not
// loop over a short count.
void Write(int fd, const std::string& bytes) {
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

// Resets a channel's error number through a close that succeeds.
void ClearNumber(bool data_channel) {
  // A fresh socket pair gives a descriptor that is certain to be open, so the layer's close has no
  // reason to fail.
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  ::close(sv[1]);
  // Only this end goes through the layer, because the channel's own close function is what sets
  // its record.
  ASSERT_EQ(data_channel ? net::DataSockClose(sv[0]) : net::SockClose(sv[0]), 0);
}

TEST(SockConnect, DottedAddressOrNameReachesTheServer) {
  for (const char* host : {"127.0.0.1", "localhost"}) {
    SCOPED_TRACE(host);
    net_test::Listener listener;
    int sock = net::kNoSocket;
    ASSERT_EQ(net::SockConnect(&sock, host, listener.port_text()), net::kSockOk);
    base::UniqueFd server = listener.Accept();
    ASSERT_TRUE(server);
    // The numeric address is expected for "localhost" too, so the layer reports the address it
    // reached and not the text it was given.
    EXPECT_EQ(net::SockPeerAddress(), "127.0.0.1");
    EXPECT_TRUE(net_test::IsCloseOnExec(sock));
    // A non-empty start value shows that the call replaces the text and does not append to it.
    std::string local = "stale";
    EXPECT_EQ(net::SockLocalAddress(sock, &local), 0);
    EXPECT_EQ(local, "127.0.0.1");

    int sent = 0;
    EXPECT_EQ(net::SockSend(sock, "USER x\r\n", 8, 5000, &sent), net::kSockOk);
    EXPECT_EQ(sent, 8);
    // The zeros after the 8 bytes read end the string for the comparison below.
    char buf[16] = {};
    EXPECT_EQ(::read(server.get(), buf, sizeof buf), 8);
    EXPECT_STREQ(buf, "USER x\r\n");
    EXPECT_EQ(net::SockClose(sock), 0);
  }
}

TEST(SockConnect, UnresolvedHostOrPortMakesNoSocket) {
  // Stays open through all cases but is never connected to on purpose: the good connects use a
  // listener of their own, so anything that arrives here came from a call that should have failed.
  net_test::Listener listener;
  struct Case {
    const char* host;
    std::string port;
  };
  // The last case pairs an empty host with a port that does accept, so only the host can be the
  // reason for the failure.
  const Case cases[] = {
      {"127.0.0.1", "0"},     {"127.0.0.1", ""},      {"127.0.0.1", "nosuchservice"},
      {"127.0.0.1", "65536"}, {"127.0.0.1", "21x"},   {"", listener.port_text()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.host) + " port '" + c.port + "'");
    {  // a good connect first: its peer address must not survive the failed one
      Connection good;
      Connect(good);
      ASSERT_EQ(net::SockPeerAddress(), "127.0.0.1");
    }
    // Counted after the block above has closed the good connection; counting inside it would
    // include descriptors that are gone by the second count.
    const int before = net_test::OpenDescriptors();
    // Neither kNoSocket nor a socket of this test, so the check below proves that a failed connect
    // writes the output.
    int sock = 1234;
    EXPECT_EQ(net::SockConnect(&sock, c.host, c.port), net::kSockResolve);
    EXPECT_EQ(sock, net::kNoSocket);
    EXPECT_EQ(net_test::OpenDescriptors(), before);
    EXPECT_EQ(net::SockPeerAddress(), "");
    // A time-out of 0 only looks at the queue: no connection attempt may have reached the
    // listener.
    EXPECT_FALSE(listener.Accept(0));
  }
}

// Here host and port resolve and the connect itself fails, hence kSockOpen and not kSockResolve.
// The socket made for the attempt has to be closed again, which the descriptor count shows.
TEST(SockConnect, RefusedConnectionLeavesNothingOpen) {
  const int before = net_test::OpenDescriptors();
  int sock = 1234;
  EXPECT_EQ(net::SockConnect(&sock, "127.0.0.1", std::to_string(net_test::FreePort())),
            net::kSockOpen);
  EXPECT_EQ(sock, net::kNoSocket);
  EXPECT_EQ(net_test::OpenDescriptors(), before);
  EXPECT_EQ(net::SockPeerAddress(), "");
}

TEST(SockLocalAddress, NeedsAConnectedSocket) {
  base::UniqueFd unconnected(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  std::string out = "stale";
  EXPECT_EQ(net::SockLocalAddress(unconnected.get(), &out), -1);
  EXPECT_EQ(out, "");
  EXPECT_EQ(net::SockLocalAddress(-1, &out), -1);
}

TEST(SockRecv, OneReceiveTakesWhatHasCome) {
  Connection c;
  Connect(c);
  Write(c.server.get(), "abcdefgh");
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // all of it has come
  char buf[64];
  int got = -1;
  // Asks for 3 of the 8 bytes; the other 5 stay in the kernel and are what the second receive
  // returns, although its buffer has room for 64.
  ASSERT_EQ(net::SockRecv(c.client, buf, 3, 1000, &got), net::kSockOk);
  EXPECT_EQ(std::string(buf, got), "abc");
  ASSERT_EQ(net::SockRecv(c.client, buf, sizeof buf, 1000, &got), net::kSockOk);
  EXPECT_EQ(std::string(buf, got), "defgh");  // no wait to fill the buffer
  EXPECT_EQ(net::SockLastError().number, 0);
}

TEST(SockRecv, TimeOutIsAnErrorAndTheNextReceiveClearsIt) {
  Connection c;
  Connect(c);
  char buf[16];
  int got = -1;
  const auto start = Clock::now();
  EXPECT_EQ(net::SockRecv(c.client, buf, sizeof buf, 300, &got), net::kSockRecv);
  const long ms = ElapsedMs(start);
  // The lower limit allows 5 ms for rounding of the clocks, the upper one leaves room for a busy
  // machine.
  EXPECT_GE(ms, 295);
  EXPECT_LT(ms, 2000);
  EXPECT_EQ(got, 0);
  // A receive that runs out of time leaves EAGAIN, whereas the timed-out sends further down leave
  // ETIMEDOUT. Code that tells time-outs apart by number has to know both.
  EXPECT_EQ(net::SockLastError().number, EAGAIN);
  EXPECT_EQ(net::SockLastError().text, "recv() failed");

  // The same socket goes on being used: a time-out does not end the connection.
  Write(c.server.get(), "x");
  EXPECT_EQ(net::SockRecv(c.client, buf, sizeof buf, 1000, &got), net::kSockOk);
  EXPECT_EQ(got, 1);
  EXPECT_EQ(net::SockLastError().number, 0);
}

TEST(SockRecv, PeerCloseIsZeroBytesAndAResetIsAnError) {
  struct Case {
    const char* name;
    bool reset;  // close with a zero linger time: the peer sends RST, not FIN
    int want_result;
    int want_number;
  };
  // Both cases return a count of 0, so a caller tells an orderly close from a failure by the
  // result and from data by the count.
  const Case cases[] = {
      {"orderly close", false, net::kSockOk, 0},
      {"reset", true, net::kSockRecv, ECONNRESET},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Connection c;
    Connect(c);
    if (k.reset) {
      linger l{1, 0};
      ASSERT_EQ(::setsockopt(c.server.get(), SOL_SOCKET, SO_LINGER, &l, sizeof l), 0);
    }
    // This close sends the FIN or the RST, so the linger option has to be set before it.
    c.server.reset();
    char buf[16];
    int got = -1;
    const auto start = Clock::now();
    EXPECT_EQ(net::SockRecv(c.client, buf, sizeof buf, 5000, &got), k.want_result);
    EXPECT_LT(ElapsedMs(start), 2000);  // answered at once, not at the time-out
    EXPECT_EQ(got, 0);
    EXPECT_EQ(net::SockLastError().number, k.want_number);
  }
}

TEST(SockRecv, SignalsNeitherEndNorRestartTheWait) {
  struct Case {
    const char* name;
    int data_after_ms;  // -1: nothing is sent
    int want_result;
  };
  // With a signal every 5 ms, a wait that restarted each time would last until the storm stops
  // after 3 seconds, beyond the 2000 ms limit. A wait ended by the first signal would fall short
  // of the lower limit, 295 ms or 150 - 5 = 145 ms.
  const Case cases[] = {
      {"nothing comes", -1, net::kSockRecv},
      {"data comes amid the signals", 150, net::kSockOk},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Connection c;
    Connect(c);
    std::thread writer;
    if (k.data_after_ms >= 0) {
      writer = std::thread([&c, k] {
        std::this_thread::sleep_for(std::chrono::milliseconds(k.data_after_ms));
        (void)::write(c.server.get(), "late", 4);
      });
    }
    char buf[16];
    int got = -1;
    int signals = 0;
    const auto start = Clock::now();
    int r;
    {
      // Built on this thread because the storm signals the thread that constructs it, and here
      // that must be the one waiting in SockRecv.
      net_test::SignalStorm storm(std::chrono::milliseconds(5));
      r = net::SockRecv(c.client, buf, sizeof buf, 300, &got);
      signals = storm.sent();
    }
    const long ms = ElapsedMs(start);
    // The writer holds a reference to c, so it has to finish before c is destroyed at the end of
    // the loop body.
    if (writer.joinable()) writer.join();
    // Guards the test itself: without enough signals during the wait, the checks below would prove
    // nothing about interruption.
    EXPECT_GT(signals, 5);
    EXPECT_EQ(r, k.want_result);
    if (k.want_result == net::kSockOk) {
      EXPECT_EQ(std::string(buf, got), "late");
      EXPECT_GE(ms, k.data_after_ms - 5);
    } else {
      EXPECT_EQ(net::SockLastError().number, EAGAIN);
      EXPECT_GE(ms, 295);
    }
    EXPECT_LT(ms, 2000);
  }
}

TEST(SockSend, OneSendMayTakeLessThanGiven) {
  Connection c;
  Connect(c);
  // A non-blocking socket with a small buffer and a peer that reads nothing: the kernel
  // takes what fits and says so.
  const int small = 4096;
  // Setting the size by hand also stops Linux from growing the buffer on its own, which keeps the
  // room far below the 8 MiB offered.
  ASSERT_EQ(::setsockopt(c.client, SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
  ASSERT_EQ(::setsockopt(c.server.get(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
  ASSERT_EQ(::fcntl(c.client, F_SETFL, ::fcntl(c.client, F_GETFL) | O_NONBLOCK), 0);
  const std::string data(8 << 20, 'd');
  int sent = -1;
  // A short count still comes with kSockOk, so callers of SockSend must look at sent; SockSendAll
  // is the call that sends the rest.
  ASSERT_EQ(net::SockSend(c.client, data.data(), static_cast<int>(data.size()), 5000, &sent),
            net::kSockOk);
  EXPECT_GT(sent, 0);
  EXPECT_LT(sent, static_cast<int>(data.size()));
}

TEST(SockSendAll, DeliversEverythingToASlowReaderThroughInterruptedSends) {
  for (bool data_channel : {false, true}) {
    SCOPED_TRACE(data_channel ? "data channel" : "client channel");
    Connection c;
    Connect(c);
    // Small buffers keep the kernel from taking it all at once, so sends block and the
    // signals cut them short.
    const int small = 65536;
    ASSERT_EQ(::setsockopt(c.client, SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
    ASSERT_EQ(::setsockopt(c.server.get(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
    std::string data(4 << 20, '\0');
    // i * 7 alone repeats every 256 bytes; i / 4096 shifts the pattern by one in each block, so
    // byte 0 is 0 and byte 4096 is 1. A block that is lost, doubled or out of place therefore
    // shows in the comparison.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 4096);
    auto send_all = data_channel ? net::DataSockSendAll : net::SockSendAll;
    std::string received;
    // Has to run during the send: 4 MiB do not fit in the buffers, so without a reader the send
    // would wait until its time-out. Reads of at most 64 KiB mean at least 64 pauses of 1 ms, time
    // enough for many signals.
    std::thread reader([&] {
      received = net_test::ReadSlowly(c.server.get(), 65536, std::chrono::microseconds(1000));
    });
    int r;
    {
      net_test::SignalStorm storm(std::chrono::milliseconds(2));
      r = send_all(c.client, data.data(), static_cast<int>(data.size()), 10000);
    }
    ::shutdown(c.client, SHUT_WR);
    // ReadSlowly returns only at the end of the stream, which the shutdown above provides; joining
    // before it would hang.
    reader.join();
    EXPECT_EQ(r, net::kSockOk);
    ASSERT_EQ(received.size(), data.size());
    // Compared inside EXPECT_TRUE so that a mismatch does not print two strings of 4 MiB.
    EXPECT_TRUE(received == data);
    // The sending side is already shut down, and a call with nothing to send must succeed all the
    // same.
    EXPECT_EQ(send_all(c.client, data.data(), 0, 10000), net::kSockOk);
  }
}

TEST(SockSend, PeerGoneIsAnErrorOfTheChannelUsedNotASignal) {
  // The default action of SIGPIPE ends the process: a send without MSG_NOSIGNAL to the
  // closed peer would end this test program.
  ::signal(SIGPIPE, SIG_DFL);
  for (bool data_channel : {false, true}) {
    SCOPED_TRACE(data_channel ? "data channel" : "client channel");
    Connection c;
    Connect(c);
    c.server.reset();
    // Sets the other channel's number to 0, so that the check on it below shows this channel's
    // failure was not recorded there.
    ClearNumber(!data_channel);
    auto send = data_channel ? net::DataSockSend : net::SockSend;
    int r = net::kSockOk;
    int sent = -1;
    // The first send may still be taken; the peer's RST answers it.
    for (int i = 0; i < 100 && r == net::kSockOk; ++i) {
      // Up to 100 tries 5 ms apart give the RST about half a second to arrive.
      r = send(c.client, "QUIT\r\n", 6, 5000, &sent);
      if (r == net::kSockOk) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(r, net::kSockSend);
    EXPECT_EQ(sent, 0);
    const net::SockError used = data_channel ? net::DataSockLastError() : net::SockLastError();
    EXPECT_TRUE(used.number == EPIPE || used.number == ECONNRESET) << used.number;
    EXPECT_EQ(used.text, "send() failed");
    const net::SockError other = data_channel ? net::SockLastError() : net::DataSockLastError();
    EXPECT_EQ(other.number, 0);
    auto send_all = data_channel ? net::DataSockSendAll : net::SockSendAll;
    EXPECT_EQ(send_all(c.client, "QUIT\r\n", 6, 5000), net::kSockSend);
  }
}

// A peer that accepts and never reads: every kind of send ends at its time-out once the
// buffers are full, instead of waiting for ever, and signals neither end nor restart that
// wait. Small buffers on both sides fill within a few hundred kilobytes.
TEST(SockSend, APeerThatNeverReadsEndsEachKindOfSendAtItsTimeOut) {
  testing_support::TempDir dir;
  const std::string path = dir.path() + "/sparse";
  testing_support::WriteFile(path, "");
  // 64 MiB equals the loop's limit of 64 calls at 1 MiB each, so the file cannot end before the
  // calls do.
  ASSERT_EQ(::truncate(path.c_str(), 64 << 20), 0);  // a sparse file: no disk is used
  const std::string data(1 << 20, 's');
  struct Case {
    const char* name;
    bool data_channel;
    // One call; *sent gets what it took.
    std::function<int(int sock, int fd, int* sent)> send;
  };
  const int kTimeoutMs = 300;
  const Case cases[] = {
      {"SockSend", false,
       [&](int sock, int, int* sent) {
         return net::SockSend(sock, data.data(), static_cast<int>(data.size()), kTimeoutMs, sent);
       }},
      {"DataSockSend", true,
       [&](int sock, int, int* sent) {
         return net::DataSockSend(sock, data.data(), static_cast<int>(data.size()), kTimeoutMs,
                                  sent);
       }},
      {"SockSendAll", false,
       [&](int sock, int, int* sent) {
         *sent = 0;
         // SockSendAll reports no count, so the wrapper leaves sent at 0 and the total for this
         // case stays 0.
         return net::SockSendAll(sock, data.data(), static_cast<int>(data.size()), kTimeoutMs);
       }},
      {"DataSockSendAll", true,
       [&](int sock, int, int* sent) {
         *sent = 0;
         return net::DataSockSendAll(sock, data.data(), static_cast<int>(data.size()),
                                     kTimeoutMs);
       }},
      {"DataSockSendFile", true,
       [&](int sock, int fd, int* sent) {
         return net::DataSockSendFile(sock, fd, 1 << 20, kTimeoutMs, sent);
       }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Connection c;
    Connect(c);
    const int small = 4096;
    ASSERT_EQ(::setsockopt(c.client, SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
    ASSERT_EQ(::setsockopt(c.server.get(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
    // Opened anew for each case, so that reading starts at the beginning of the file.
    base::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(file);
    int r = net::kSockOk, sent = 0, calls = 0, signals = 0;
    long last_ms = 0, total = 0;
    {
      net_test::SignalStorm storm(std::chrono::milliseconds(5));
      // Calls that still find room may succeed with a part of the data; the loop goes on until one
      // finds the buffers full and fails. The limit of 64 ends the test if none ever does.
      while (r == net::kSockOk && calls < 64) {
        // Taken anew for each call, so last_ms is the time of the failing call alone.
        const auto start = Clock::now();
        r = k.send(c.client, file.get(), &sent);
        last_ms = ElapsedMs(start);
        total += sent;
        ++calls;
      }
      signals = storm.sent();
    }
    EXPECT_EQ(r, net::kSockSend);
    EXPECT_EQ(sent, 0);
    EXPECT_LT(total, 64L << 20) << "the peer took nothing, the buffers hold little";
    EXPECT_GT(signals, 5);
    EXPECT_GE(last_ms, kTimeoutMs - 5) << "the wait was the whole time-out";
    EXPECT_LT(last_ms, kTimeoutMs + 2000) << "and not much more";
    const net::SockError used = k.data_channel ? net::DataSockLastError() : net::SockLastError();
    EXPECT_EQ(used.number, ETIMEDOUT);
    EXPECT_EQ(::fcntl(c.client, F_GETFL) & O_NONBLOCK, 0) << "the socket stays blocking";
  }
}

TEST(DataSockSendFile, SendsTheFileAndAPeerGoneIsNoSignal) {
  ::signal(SIGPIPE, SIG_DFL);
  testing_support::TempDir dir;
  const std::string data = testing_support::Pattern(300000);
  testing_support::WriteFile(dir.path() + "/f", data);
  base::UniqueFd file(::open((dir.path() + "/f").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(file);
  {
    Connection c;
    Connect(c);
    std::string received;
    std::thread reader([&] {
      char buf[8192];
      ssize_t n;
      while ((n = ::recv(c.server.get(), buf, sizeof buf, 0)) > 0) received.append(buf, n);
    });
    int sent = 0;
    long total = 0;
    // Success with a count of 0 means the end of the file. If every call takes all it may, 300000
    // bytes go as four pieces of 65536 and one of 37856, and the sixth call returns 0.
    while (net::DataSockSendFile(c.client, file.get(), 65536, 5000, &sent) == net::kSockOk && sent > 0)
      total += sent;
    EXPECT_EQ(sent, 0) << "the file ended";
    // Closing gives the reader its end of stream and so must come before the join. The exchange
    // keeps the destructor from closing the same number again.
    net::SockClose(std::exchange(c.client, net::kNoSocket));
    reader.join();
    EXPECT_EQ(total, static_cast<long>(data.size()));
    EXPECT_TRUE(received == data);
  }
  // The sends above moved the descriptor's offset to the end; without going back, each call would
  // report success with 0 bytes and no error would come.
  ASSERT_EQ(::lseek(file.get(), 0, SEEK_SET), 0);
  Connection c;
  Connect(c);
  c.server.reset();
  int r = net::kSockOk, sent = 0;
  for (int i = 0; i < 100 && r == net::kSockOk; ++i) {
    r = net::DataSockSendFile(c.client, file.get(), 65536, 5000, &sent);
    if (r == net::kSockOk) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(r, net::kSockSend);
  EXPECT_TRUE(net::DataSockLastError().number == EPIPE ||
              net::DataSockLastError().number == ECONNRESET);
  // A SIGPIPE that was blocked during the send but not taken back would be pending here, and would
  // end the process once unblocked.
  sigset_t pending;
  sigpending(&pending);
  EXPECT_EQ(sigismember(&pending, SIGPIPE), 0) << "no signal is left waiting either";
}

// One sender for a whole file: a peer that reads part of it and goes away ends a later send
// with the error, under SIGPIPE's default action; the signal is neither delivered nor left
// waiting once the sender ends, and the socket is blocking again.
TEST(DataSockFileSender, APeerGoneMidFileIsAnErrorAndTheSocketIsLeftAsItWas) {
  ::signal(SIGPIPE, SIG_DFL);
  testing_support::TempDir dir;
  const std::string path = dir.path() + "/sparse";
  testing_support::WriteFile(path, "");
  ASSERT_EQ(::truncate(path.c_str(), 64 << 20), 0);
  base::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(file);
  Connection c;
  Connect(c);
  int r = net::kSockOk, sent = 0, calls = 0;
  long total = 0;
  {
    // The block limits the sender's life: its destructor puts the socket back as it was, which the
    // checks after the block rely on.
    net::DataSockFileSender sender(c.client);
    EXPECT_NE(::fcntl(c.client, F_GETFL) & O_NONBLOCK, 0) << "non-blocking for the transfer";
    char buf[65536];
    ASSERT_EQ(sender.Send(file.get(), 65536, 5000, &sent), net::kSockOk);
    total += sent;
    // Reads exactly what the first send took, so total comes back to 0 and the peer closes with
    // nothing unread.
    while (total > 0) {  // the peer takes the first bytes, then closes
      const ssize_t n = ::recv(c.server.get(), buf, sizeof buf, 0);
      ASSERT_GT(n, 0);
      total -= n;
    }
    c.server.reset();
    while (r == net::kSockOk && calls++ < 2000) r = sender.Send(file.get(), 65536, 5000, &sent);
    EXPECT_EQ(r, net::kSockSend);
    EXPECT_TRUE(net::DataSockLastError().number == EPIPE ||
                net::DataSockLastError().number == ECONNRESET)
        << net::DataSockLastError().number;
    // A further send after the failure fails the same way and still raises nothing.
    EXPECT_EQ(sender.Send(file.get(), 65536, 5000, &sent), net::kSockSend);
  }
  EXPECT_EQ(::fcntl(c.client, F_GETFL) & O_NONBLOCK, 0) << "blocking again";
  sigset_t pending;
  sigpending(&pending);
  EXPECT_EQ(sigismember(&pending, SIGPIPE), 0) << "no signal is left waiting";
  sigset_t mask;
  // With a null set the call changes nothing and only reads the current mask.
  pthread_sigmask(SIG_SETMASK, nullptr, &mask);
  EXPECT_EQ(sigismember(&mask, SIGPIPE), 0) << "the thread's mask is as it was";
}

TEST(SockClose, RecordsARefusalInItsOwnChannel) {
  for (bool data_channel : {false, true}) {
    SCOPED_TRACE(data_channel ? "data channel" : "client channel");
    auto close = data_channel ? net::DataSockClose : net::SockClose;
    auto record = data_channel ? net::DataSockLastError : net::SockLastError;
    Connection c;
    Connect(c);
    ClearNumber(!data_channel);
    // Takes the number away from c, whose destructor would otherwise close it once more, by then
    // perhaps as another descriptor.
    const int sock = std::exchange(c.client, net::kNoSocket);
    EXPECT_EQ(close(sock), 0);
    EXPECT_EQ(record().number, 0);
    EXPECT_EQ(close(sock), -1);  // already closed, and nothing has reused the number
    EXPECT_EQ(record().number, EBADF);
    // The other channel was cleared above, so a 0 here shows that the EBADF went into one record
    // only.
    EXPECT_EQ((data_channel ? net::SockLastError : net::DataSockLastError)().number, 0);
  }
}

}  // namespace
