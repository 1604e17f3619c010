// The descriptor transport and the line above it against real peers: a socket pair and a
// pseudo-terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "io/fd_transport.h"
#include "io/line.h"
#include "serial/comm.h"
#include "serial_test_support.h"

using io::ReadEnd;
using serial_test::Clock;
using serial_test::ElapsedMs;

namespace {

struct SocketPeer {
  std::unique_ptr<io::Transport> transport;
  base::UniqueFd peer;
};

SocketPeer MakeSocketPeer() {
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) std::abort();
  return {io::MakeFdTransport(base::UniqueFd(sv[0])), base::UniqueFd(sv[1])};
}

void Send(int fd, const std::string& bytes) {
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

struct ReadCase {
  const char* name;
  std::string sent;
  size_t len;
  size_t want_count;
  ReadEnd want_end;
  std::string want_left;  // what a following read finds
};

TEST(FdTransport, ReadEndsAndLeavesTheRestForTheNextRead) {
  const ReadCase cases[] = {
      {"exactly len", "0123456789", 10, 10, ReadEnd::kFull, ""},
      {"more than len", "0123456789ABC", 10, 10, ReadEnd::kFull, "ABC"},
      {"fewer than len, then the gap", "abcdef", 128, 6, ReadEnd::kGap, ""},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    SocketPeer s = MakeSocketPeer();
    Send(s.peer.get(), c.sent);
    std::vector<uint8_t> buf(c.len + 1, 0xAA);
    auto r = s.transport->Read(buf.data(), c.len, 3000, 50);
    EXPECT_EQ(r.count, c.want_count);
    EXPECT_EQ(r.end, c.want_end);
    EXPECT_EQ(std::string(buf.begin(), buf.begin() + static_cast<long>(r.count)),
              c.sent.substr(0, c.want_count));
    std::vector<uint8_t> rest(64);
    auto r2 = s.transport->Read(rest.data(), rest.size(), 200, 50);
    EXPECT_EQ(std::string(rest.begin(), rest.begin() + static_cast<long>(r2.count)), c.want_left);
  }
}

TEST(FdTransport, SilenceEndsAtTheTotalTime) {
  SocketPeer s = MakeSocketPeer();
  uint8_t buf[16];
  auto start = Clock::now();
  auto r = s.transport->Read(buf, sizeof buf, 400, 50);
  long ms = ElapsedMs(start);
  EXPECT_EQ(r.count, 0u);
  EXPECT_EQ(r.end, ReadEnd::kTimeout);
  EXPECT_GE(ms, 390);
  EXPECT_LT(ms, 2000);
}

TEST(FdTransport, TotalTimeWinsOverATrickleOfBytes) {
  // A byte every 50 ms never lets a 200 ms gap pass, so only the total ends the read.
  SocketPeer s = MakeSocketPeer();
  std::atomic<bool> stop{false};
  std::thread trickle([&] {
    while (!stop) {
      ::write(s.peer.get(), "x", 1);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  uint8_t buf[256];
  auto start = Clock::now();
  auto r = s.transport->Read(buf, sizeof buf, 600, 200);
  long ms = ElapsedMs(start);
  stop = true;
  trickle.join();
  EXPECT_EQ(r.end, ReadEnd::kTimeout);
  EXPECT_GT(r.count, 3u);
  EXPECT_GE(ms, 590);
  EXPECT_LT(ms, 2500);
}

TEST(FdTransport, PeerGoneIsLostNotSilence) {
  SocketPeer s = MakeSocketPeer();
  Send(s.peer.get(), "ab");
  s.peer.reset();
  uint8_t buf[16];
  auto start = Clock::now();
  auto r = s.transport->Read(buf, sizeof buf, 3000, 1000);
  EXPECT_EQ(r.end, ReadEnd::kLost);
  EXPECT_NE(r.error, 0);
  EXPECT_LT(ElapsedMs(start), 1000);
}

void NoOp(int) {}

TEST(FdTransport, SignalsNeitherEndNorRestartTheRead) {
  struct sigaction sa {};
  sa.sa_handler = NoOp;  // no SA_RESTART: poll sees EINTR
  struct sigaction old {};
  ASSERT_EQ(::sigaction(SIGUSR1, &sa, &old), 0);

  SocketPeer s = MakeSocketPeer();
  io::ReadResult r;
  long ms = 0;
  std::atomic<bool> done{false};
  std::thread reader([&] {
    uint8_t buf[16];
    auto start = Clock::now();
    r = s.transport->Read(buf, sizeof buf, 700, 100);
    ms = ElapsedMs(start);
    done = true;
  });
  pthread_t target = reader.native_handle();
  while (!done) {
    ::pthread_kill(target, SIGUSR1);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  reader.join();
  ::sigaction(SIGUSR1, &old, nullptr);
  EXPECT_EQ(r.end, ReadEnd::kTimeout);
  EXPECT_GE(ms, 690);
  EXPECT_LT(ms, 2500);  // a deadline restarted after every signal would never end
}

TEST(FdTransport, WriteAllOutlastsAFullNonBlockingSocket) {
  SocketPeer s = MakeSocketPeer();
  std::vector<uint8_t> data(1 << 20);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + i / 251);
  std::string got;
  std::thread reader([&] {
    char buf[8192];
    for (;;) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));  // slower than the writer
      ssize_t n = ::read(s.peer.get(), buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
  });
  EXPECT_EQ(s.transport->WriteAll(data.data(), data.size(), -1), data.size());
  s.transport.reset();  // the reader sees the end
  reader.join();
  ASSERT_EQ(got.size(), data.size());
  EXPECT_EQ(std::memcmp(got.data(), data.data(), data.size()), 0);
}

// A peer that stops reading cannot hold a writer past its deadline.
TEST(FdTransport, WriteEndsAtItsDeadlineWhenThePeerStopsReading) {
  SocketPeer s = MakeSocketPeer();
  std::vector<uint8_t> data(8 << 20, 'w');
  auto start = Clock::now();
  size_t done = s.transport->WriteAll(data.data(), data.size(), 300);
  long ms = ElapsedMs(start);
  EXPECT_LT(done, data.size());
  EXPECT_EQ(errno, ETIMEDOUT);
  EXPECT_GE(ms, 290);
  EXPECT_LT(ms, 3000);
}

// A continued read has already taken bytes: its gap runs from the start.
TEST(FdTransport, ContinuedReadEndsAfterTheGap) {
  SocketPeer s = MakeSocketPeer();
  uint8_t buf[16];
  auto start = Clock::now();
  auto r = s.transport->Read(buf, sizeof buf, 3000, 100, io::ReadStart::kContinued);
  long ms = ElapsedMs(start);
  EXPECT_EQ(r.count, 0u);
  EXPECT_EQ(r.end, ReadEnd::kGap);
  EXPECT_LT(ms, 1500);
}

// The shape of a line read: a block that starts with the shape's lead byte (SOH under the
// XMODEM hint) ends the read at its short length, whatever size was asked for; other reads
// are not lengthened or shortened.
TEST(LineRead, BlockHintEndsAShortBlock) {
  const std::string block128 = serial_test::Bytes({0x01, 0x05, 0xFA}) + std::string(130, 'd');
  const std::string block1k = serial_test::Bytes({0x02, 0x05, 0xFA}) + std::string(1026, 'k');
  struct Case {
    const char* name;
    std::string sent;
    int len;
    io::ReadShape shape;
    int want;
    std::string left;
  } cases[] = {
      {"short block ends at the hint", block128 + "NEXT", 1029, serial::BlockShape(1), 133, "NEXT"},
      {"checksum block", block128.substr(0, 132) + "NEXT", 1028, serial::BlockShape(0), 132, "NEXT"},
      {"long block ignores the hint", block1k + "N", 1029, serial::BlockShape(1), 1029, "N"},
      {"len 1 is never lengthened", "\x01xyz", 1, serial::BlockShape(1), 1, "xyz"},
      {"no hint, no limit", block128 + "NEXT", 1029, serial::BlockShape(serial::kNoBlockHint), 137, ""},
      {"another lead byte", "#abcNEXT", 64, {'#', 4}, 4, "NEXT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SocketPeer s = MakeSocketPeer();
    io::Line line(std::move(s.transport), 50, 1000);
    Send(s.peer.get(), c.sent);
    std::vector<uint8_t> buf(static_cast<size_t>(c.len) + 1, 0xAA);
    int got = line.Read(buf.data(), c.len, 3000, c.shape);
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(std::string(buf.begin(), buf.begin() + got), c.sent.substr(0, static_cast<size_t>(got)));
    EXPECT_EQ(std::count(buf.begin() + got, buf.end() - 1, 0), c.len - got)
        << "zeros after the data, over the length asked for";
    std::vector<uint8_t> rest(65);
    int more = line.Read(rest.data(), 64, 200);
    EXPECT_EQ(std::string(rest.begin(), rest.begin() + more), c.left);
  }
}

// A block read takes a whole 1K block in one read; when 128-byte blocks and more were there
// already, what it took beyond the first block is the next reads' input, in order, and is
// thrown away with the rest of the input.
TEST(LineRead, WhatABlockReadTookBeyondAShortBlockComesNext) {
  const std::string first = serial_test::Bytes({0x01, 0x05, 0xFA}) + std::string(130, 'd');
  const std::string second = serial_test::Bytes({0x01, 0x06, 0xF9}) + std::string(130, 'e');
  SocketPeer s = MakeSocketPeer();
  io::Line line(std::move(s.transport), 50, 1000);
  Send(s.peer.get(), first + second + "NEXT");
  std::vector<uint8_t> buf(1030);
  for (const std::string& block : {first, second}) {
    ASSERT_EQ(line.Read(buf.data(), 1029, 3000, serial::BlockShape(1)), 133);
    EXPECT_EQ(std::string(buf.begin(), buf.begin() + 133), block);
  }
  ASSERT_EQ(line.Read(buf.data(), 64, 3000), 4);
  EXPECT_EQ(std::string(buf.begin(), buf.begin() + 4), "NEXT");

  Send(s.peer.get(), first + "STALE");
  ASSERT_EQ(line.Read(buf.data(), 1029, 3000, serial::BlockShape(1)), 133);
  line.transport().FlushInput();
  Send(s.peer.get(), "ok");
  ASSERT_EQ(line.Read(buf.data(), 64, 3000), 2);
  EXPECT_EQ(std::string(buf.begin(), buf.begin() + 2), "ok");
}

TEST(FdTransport, FlushInputDropsWhatHasArrivedOnly) {
  testing_support::PtyPair pty;
  base::UniqueFd fd(::open(pty.slave_path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
  ASSERT_TRUE(fd);
  auto t = io::MakeFdTransport(std::move(fd));
  pty.Write("stale");
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let it reach the slave
  t->FlushInput();
  const uint8_t reply[] = {'o', 'k'};
  ASSERT_EQ(t->WriteAll(reply, 2, 1000), 2u);
  t->FlushInput();  // must not throw away the reply on its way out
  EXPECT_EQ(pty.Read(2, std::chrono::milliseconds(1000)), "ok");
  pty.Write("fresh");
  uint8_t buf[16] = {};
  auto r = t->Read(buf, 5, 1000, 100);
  EXPECT_EQ(std::string(buf, buf + r.count), "fresh");
}



// A wake of the test's own, as the serial layer hands in the stop request: an eventfd and a
// flag that is the truth (a readiness without the flag is left over and is cleared).
std::atomic<bool> g_wake_flag{false};
int g_wake_fd = -1;

bool WakeCame() {
  if (g_wake_flag) return true;
  uint64_t count;
  while (::read(g_wake_fd, &count, sizeof count) > 0) {
  }
  return g_wake_flag.load();
}

class WokenRead : public ::testing::Test {
 protected:
  void SetUp() override {
    wake_fd_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    ASSERT_TRUE(wake_fd_);
    g_wake_fd = wake_fd_.get();
    g_wake_flag = false;
    s_.transport->SetWake({wake_fd_.get(), &WakeCame});
  }
  void TearDown() override { g_wake_fd = -1; }
  void Ring(bool flag) {
    g_wake_flag = flag;
    uint64_t one = 1;
    ASSERT_EQ(::write(wake_fd_.get(), &one, sizeof one), 8);
  }

  SocketPeer s_ = MakeSocketPeer();
  base::UniqueFd wake_fd_;
};

// A read that nothing has reached ends one gap time after the wake, however long its total
// time; a readiness without the wake's flag ends nothing.
TEST_F(WokenRead, ASilentReadEndsOneGapAfterTheWake) {
  const struct {
    const char* name;
    int ring_after_ms;  // -1: rung before the read begins
    bool flag;
    ReadEnd want_end;
    long min_ms, max_ms;
  } cases[] = {
      {"rung before the read", -1, true, ReadEnd::kWoken, 90, 1500},
      {"rung during the read", 300, true, ReadEnd::kWoken, 390, 1800},
      {"a left-over readiness", 300, false, ReadEnd::kTimeout, 1990, 5000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    g_wake_flag = false;
    if (c.ring_after_ms < 0) Ring(c.flag);
    std::thread ringer([&] {
      if (c.ring_after_ms < 0) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(c.ring_after_ms));
      Ring(c.flag);
    });
    uint8_t buf[64];
    const auto start = Clock::now();
    // The total time stays above every woken case's bound, so a wake that ends nothing shows.
    const io::ReadResult r = s_.transport->Read(buf, sizeof buf, 2000, 100);
    const long ms = ElapsedMs(start);
    ringer.join();
    EXPECT_EQ(r.count, 0u);
    EXPECT_EQ(r.end, c.want_end);
    EXPECT_GE(ms, c.min_ms);
    EXPECT_LT(ms, c.max_ms);
  }
}

// Bytes on their way when the wake comes are read whole: the read goes on by its gap rule.
TEST_F(WokenRead, BytesArrivingKeepTheReadGoing) {
  std::thread sender([&] {
    for (int i = 0; i < 20; ++i) {
      ::write(s_.peer.get(), "x", 1);
      if (i == 2) Ring(true);
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
  });
  uint8_t buf[64];
  const io::ReadResult r = s_.transport->Read(buf, sizeof buf, 5000, 300);
  sender.join();
  EXPECT_EQ(r.count, 20u);
  EXPECT_EQ(r.end, ReadEnd::kGap);
}

}  // namespace
