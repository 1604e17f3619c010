// The RFC 2217 transport against the tests' own device server on loopback: the negotiation
// and its refusals, the settings as they go on the wire and their failures, the modem lines,
// and data full of 0xFF both ways with commands split and mixed into it.
#include "io/rfc2217_transport.h"

#include <gtest/gtest.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "support/elapsed.h"
#include "support/listen.h"
#include "support/rfc2217_server.h"

namespace {

using io::ReadEnd;
using io::Rfc2217Transport;
using testing_support::Rfc2217Behaviour;
using testing_support::Rfc2217Server;
using Clock = std::chrono::steady_clock;

// Short, so that the cases that wait it out stay quick; long enough for a loaded machine.
constexpr int kReplyMs = 600;

std::unique_ptr<Rfc2217Transport> Connect(int port, int reply_ms = 5000) {
  base::UniqueFd fd = testing_support::ConnectLoopback(port);
  EXPECT_TRUE(fd) << "no connection to port " << port;
  return std::make_unique<Rfc2217Transport>(
      std::make_unique<io::SocketTransport>(std::move(fd)), reply_ms);
}

// Connected and negotiated.
std::unique_ptr<Rfc2217Transport> Open(Rfc2217Server& server, int reply_ms = 5000) {
  auto t = Connect(server.port(), reply_ms);
  EXPECT_EQ(t->Negotiate(), 0) << t->reason();
  return t;
}

// Reads until count bytes came or nothing more for a while.
std::string ReadAll(Rfc2217Transport& t, size_t count) {
  std::string got;
  std::vector<uint8_t> buf(count);
  while (got.size() < count) {
    const auto r = t.Read(buf.data(), count - got.size(), 10000, 2000);
    got.append(reinterpret_cast<char*>(buf.data()), r.count);
    if (r.end != ReadEnd::kFull && r.end != ReadEnd::kGap) break;
  }
  return got;
}

// Every byte value, 0xFF most of all, as in an XMODEM block of 0xFF padding.
std::string FfHeavy(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s.push_back(i % 3 ? '\xff' : static_cast<char>(i));
  return s;
}

using testing_support::ElapsedMs;

TEST(Rfc2217Negotiation, OffersTheOptionsAndTellsEachRefusal) {
  const struct {
    const char* name;
    Rfc2217Behaviour behaviour;
    int err;
    const char* reason;
  } cases[] = {
      {"a willing server", {}, 0, ""},
      {"COM-PORT-OPTION refused", {.refuse_comport = true}, EPROTONOSUPPORT,
       "the server refused COM-PORT-OPTION"},
      {"BINARY refused", {.refuse_binary = true}, EPROTONOSUPPORT, "the server refused BINARY"},
      {"no answer at all", {.silent = true}, ETIMEDOUT,
       "no reply to the Telnet options within 600 ms"},
      // A server that offers ECHO and asks for a terminal type first: both refused, and the
      // negotiation goes on.
      {"the server's own offers", {.greeting = "\xff\xfb\x01\xff\xfd\x18"}, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rfc2217Server server(c.behaviour);
    auto t = Connect(server.port(), kReplyMs);
    const auto start = Clock::now();
    EXPECT_EQ(t->Negotiate(), c.err);
    EXPECT_EQ(t->reason(), c.reason);
    if (c.err == ETIMEDOUT) testing_support::ExpectTimeOutsWaitedOut(ElapsedMs(start), 1, kReplyMs, 1000);
    std::vector<std::string> sent = {"WILL 0", "DO 0", "WILL 3", "DO 3", "WILL 44"};
    if (!c.behaviour.greeting.empty()) {
      ASSERT_TRUE(server.WaitFor([&] { return server.Options().size() >= 7; }, 5000));
      sent = server.Options();
      EXPECT_NE(std::find(sent.begin(), sent.end(), "DONT 1"), sent.end());
      EXPECT_NE(std::find(sent.begin(), sent.end(), "WONT 24"), sent.end());
    } else {
      ASSERT_TRUE(server.WaitFor([&] { return server.Options().size() >= 5; }, 5000));
      EXPECT_EQ(server.Options(), sent);
    }
  }
}

TEST(Rfc2217Settings, GoOnTheWireAndAreAcknowledged) {
  const struct {
    int baud, databits, parity, stopbits;
    std::vector<std::string> commands;
  } cases[] = {
      {115200, 8, 0, 1,
       {"SET-BAUDRATE 115200", "SET-DATASIZE 8", "SET-PARITY 1", "SET-STOPSIZE 1",
        "SET-CONTROL 1"}},
      // Burst framing: 7 data bits, even parity, 2 stop bits.
      {9600, 7, 2, 2,
       {"SET-BAUDRATE 9600", "SET-DATASIZE 7", "SET-PARITY 3", "SET-STOPSIZE 2",
        "SET-CONTROL 1"}},
      // A rate whose value bytes are 0xFF: doubled inside the subnegotiation.
      {65535, 8, 1, 1,
       {"SET-BAUDRATE 65535", "SET-DATASIZE 8", "SET-PARITY 2", "SET-STOPSIZE 1",
        "SET-CONTROL 1"}},
  };
  Rfc2217Server server;
  auto t = Open(server);
  size_t before = 0;
  for (const auto& c : cases) {
    EXPECT_EQ(t->SetLine(c.baud, c.databits, c.parity, c.stopbits), 0) << t->reason();
    const auto all = server.Commands();
    EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<long>(before), all.end()),
              c.commands);
    before = all.size();
  }
}

TEST(Rfc2217Settings, FailWithANamedReason) {
  const struct {
    const char* name;
    Rfc2217Behaviour behaviour;
    int baud, databits, stopbits;
    int err;
    const char* reason;
    int waits;  // reply times waited out
  } cases[] = {
      {"parity never acknowledged", {.never_ack = {3}}, 9600, 8, 1, ETIMEDOUT,
       "no reply to SET-PARITY within 600 ms", 1},
      {"another rate set", {.answer_baud = 9600}, 19200, 8, 1, EINVAL,
       "the server set 9600 baud, not 19200", 0},
      {"a stop size the protocol has not", {}, 9600, 8, 3, EINVAL, "no stop size 3", 0},
      {"a data size the protocol has not", {}, 9600, 9, 1, EINVAL, "no data size 9", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rfc2217Server server(c.behaviour);
    auto t = Open(server, kReplyMs);
    const auto start = Clock::now();
    EXPECT_EQ(t->SetLine(c.baud, c.databits, 0, c.stopbits), c.err);
    EXPECT_EQ(t->reason(), c.reason);
    if (c.waits) testing_support::ExpectTimeOutsWaitedOut(ElapsedMs(start), c.waits, kReplyMs, 1000);
  }
}

TEST(Rfc2217Settings, AWaitForAReplyEndsAtTheWake) {
  Rfc2217Server server({.never_ack = {1}});
  auto t = Open(server, 20000);
  io::WakeSource stop;
  t->SetWake(stop.wake());
  std::thread later([&] {
    server.WaitForCommand("SET-BAUDRATE 9600");
    stop.Fire();
  });
  const auto start = Clock::now();
  EXPECT_EQ(t->SetLine(9600, 8, 0, 1), ECANCELED);
  later.join();
  EXPECT_EQ(t->reason(), "stopped");
  EXPECT_LT(ElapsedMs(start), 5000);
}

TEST(Rfc2217Modem, ControlLinesAndCarrierOnDemand) {
  Rfc2217Server server;
  auto t = Open(server);
  int bits = 0;
  EXPECT_EQ(t->ModemStatus(bits), ENOTTY) << "no report before the mask";

  EXPECT_EQ(t->SetModemLines(TIOCM_DTR | TIOCM_RTS, true), 0) << t->reason();
  EXPECT_EQ(server.dtr(), 1);
  EXPECT_EQ(server.rts(), 1);
  EXPECT_EQ(t->SetModemStateMask(TIOCM_CAR | TIOCM_DSR), 0) << t->reason();
  EXPECT_EQ(server.Commands().back(), "SET-MODEMSTATE-MASK 170");  // CD, DSR and their changes
  // The state at once after the mask: no carrier yet.
  auto status = [&] {
    int b = -1;
    return t->ModemStatus(b) == 0 ? b : -1;
  };
  auto wait_status = [&](int want) {
    const auto end = Clock::now() + std::chrono::seconds(10);
    while (status() != want && Clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return status();
  };
  EXPECT_EQ(wait_status(TIOCM_DTR | TIOCM_RTS), TIOCM_DTR | TIOCM_RTS);

  server.SetModemState(0x80 | 0x20);  // carrier and DSR come
  EXPECT_EQ(wait_status(TIOCM_CAR | TIOCM_DSR | TIOCM_DTR | TIOCM_RTS),
            TIOCM_CAR | TIOCM_DSR | TIOCM_DTR | TIOCM_RTS);
  // The hang-up drops DTR; the carrier goes.
  EXPECT_EQ(t->SetModemLines(TIOCM_DTR, false), 0);
  EXPECT_EQ(server.dtr(), 0);
  server.SetModemState(0x20);
  EXPECT_EQ(wait_status(TIOCM_DSR | TIOCM_RTS), TIOCM_DSR | TIOCM_RTS);
  EXPECT_EQ(server.Commands().back(), "SET-CONTROL 9");
}

// A server that answers SET-MODEMSTATE-MASK with the modem state alone (ser2net's way).
TEST(Rfc2217Modem, AMaskAnsweredByTheStateItselfIsTaken) {
  Rfc2217Server server({.never_ack = {11}});
  auto t = Open(server, 3000);
  server.SetModemState(0x80);
  EXPECT_EQ(t->SetModemStateMask(TIOCM_CAR), 0) << t->reason();
  int bits = 0;
  EXPECT_EQ(t->ModemStatus(bits), 0);
  EXPECT_EQ(bits, TIOCM_CAR);
}

TEST(Rfc2217Data, FfHeavyBothWaysWithCommandsInTheStream) {
  const struct {
    const char* name;
    Rfc2217Behaviour behaviour;
  } cases[] = {
      {"whole sends", {}},
      // IAC IAC and every notification cut apart between the client's reads.
      {"one byte per send", {.split = 1, .pace_ms = 1}},
      {"pieces of 3 with notifications between bytes",
       {.split = 3, .pace_ms = 1, .notify_between_bytes = true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rfc2217Server server(c.behaviour);
    auto t = Open(server);
    const std::string out = FfHeavy(1029);  // a 1K XMODEM block's length
    EXPECT_EQ(t->WriteAll(reinterpret_cast<const uint8_t*>(out.data()), out.size(), 5000),
              out.size());
    ASSERT_TRUE(server.WaitForReceived(out.size()));
    EXPECT_EQ(server.Received(), out);

    // Paced sends are slow: a shorter stream shows the same.
    const std::string in = FfHeavy(c.behaviour.split ? 300 : 1029);
    std::thread sender([&] { server.SendData(in); });
    EXPECT_EQ(ReadAll(*t, in.size()), in);
    sender.join();
  }
}

TEST(Rfc2217Data, OnlyDataBytesCountForTheGap) {
  Rfc2217Server server;
  auto t = Open(server);
  uint8_t buf[64];
  // Notifications alone are not bytes: the read waits out its total time with nothing.
  server.SendRaw(std::string("\xff\xfa\x2c\x6b\x10\xff\xf0\xff\xf1", 9));
  auto start = Clock::now();
  auto r = t->Read(buf, sizeof buf, 400, 50);
  EXPECT_EQ(r.end, ReadEnd::kTimeout);
  EXPECT_EQ(r.count, 0u);
  EXPECT_GE(ElapsedMs(start), 380);
  // Data, then silence: the gap ends the read with the bytes.
  server.SendData("ab\xff");
  r = t->Read(buf, sizeof buf, 10000, 100);
  EXPECT_EQ(r.end, ReadEnd::kGap);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), r.count), "ab\xff");
}

TEST(Rfc2217Data, AShortBlockLeavesWhatFollowsForTheNextRead) {
  Rfc2217Server server;
  auto t = Open(server);
  server.SendData(std::string("\x01\xff\x00\xff\xff" "next", 9));
  uint8_t buf[32] = {};
  // A read of up to 20 whose lead byte 0x01 makes it full at 5.
  auto r = t->ReadBlock(buf, 20, {0x01, 5}, 10000, 2000);
  EXPECT_EQ(r.end, ReadEnd::kFull);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), r.count), std::string("\x01\xff\x00\xff\xff", 5));
  r = t->Read(buf, 4, 10000, 2000);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), r.count), "next");
}

TEST(Rfc2217Data, PurgeDropsWhatCameBeforeIt) {
  Rfc2217Server server;
  auto t = Open(server);
  // Sent before the purge's reply, so ahead of it in the stream, wherever the client's
  // reads end.
  server.SendData("old input");
  EXPECT_EQ(t->Purge(), 0) << t->reason();
  EXPECT_EQ(server.Commands().back(), "PURGE-DATA 3");
  server.SendData("new");
  EXPECT_EQ(ReadAll(*t, 3), "new");
}

TEST(Rfc2217Data, AWokenReadEndsAfterItsGap) {
  Rfc2217Server server;
  auto t = Open(server);
  io::WakeSource stop;
  t->SetWake(stop.wake());
  stop.Fire();
  uint8_t buf[8];
  const auto start = Clock::now();
  const auto r = t->Read(buf, sizeof buf, 20000, 100);
  EXPECT_EQ(r.end, ReadEnd::kWoken);
  EXPECT_LT(ElapsedMs(start), 5000);
}

TEST(Rfc2217Data, AServerThatGoesIsALostLine) {
  const struct {
    const char* name;
    bool reset;
  } cases[] = {{"orderly close", false}, {"reset", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto server = std::make_unique<Rfc2217Server>();
    auto t = Open(*server);
    if (c.reset)
      server->Drop();
    else
      server.reset();
    uint8_t buf[8];
    const auto r = t->Read(buf, sizeof buf, 10000, 100);
    EXPECT_EQ(r.end, ReadEnd::kLost);
    EXPECT_NE(r.error, 0);
    EXPECT_TRUE(t->lost());
    EXPECT_NE(t->SetLine(9600, 8, 0, 1), 0);
    EXPECT_NE(t->reason().find("connection"), std::string::npos) << t->reason();
  }
}

}  // namespace
