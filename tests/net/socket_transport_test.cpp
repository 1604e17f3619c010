// The socket transport's waits against a peer on the other end of a socket pair: each way a
// wait can end, and that the wake ends a wait at once, also while bytes keep flowing.
#include "io/socket_transport.h"
#include "support/elapsed.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

struct Pair {
  std::unique_ptr<io::SocketTransport> near;
  base::UniqueFd far;
};

Pair MakePair() {
  int fds[2];
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  return {std::make_unique<io::SocketTransport>(base::UniqueFd(fds[0])), base::UniqueFd(fds[1])};
}

using testing_support::ElapsedMs;

// Writes one byte every pause_ms until told to stop.
class Trickle {
 public:
  Trickle(int fd, int pause_ms) : thread_([this, fd, pause_ms] {
      while (!done_) {
        (void)!::write(fd, "x", 1);
        std::this_thread::sleep_for(milliseconds(pause_ms));
      }
    }) {}
  ~Trickle() {
    done_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> done_{false};
  std::thread thread_;
};

// Reads until the transport reports something other than data.
io::NetResult ReceiveUntilEnd(io::SocketTransport& t, int wait_ms) {
  char buf[4096];
  for (;;) {
    io::NetResult r = t.Receive(buf, sizeof buf, wait_ms);
    if (!r.ok()) return r;
  }
}

TEST(SocketTransport, ReceiveTakesWhatIsThereAndSeesTheClose) {
  Pair p = MakePair();
  ASSERT_EQ(::write(p.far.get(), "hello", 5), 5);
  char buf[64] = {};
  io::NetResult r = p.near->Receive(buf, sizeof buf, 1000);
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(std::string(buf, r.count), "hello");
  p.far.reset();
  r = p.near->Receive(buf, sizeof buf, 1000);
  EXPECT_EQ(r.end, io::NetEnd::kClosed);
  EXPECT_EQ(r.count, 0u);
}

// Each bound, with a peer that sends one byte every 100 ms: the wait's own time never runs
// out, yet the bound and the rate floor end the receiving within their time.
TEST(SocketTransport, EachBoundEndsATrickle) {
  struct Case {
    const char* name;
    int wait_ms;
    int bound_ms;  // 0: none
    io::RateFloor floor;
    io::NetEnd end;
  };
  const Case cases[] = {
      {"bound", 5000, 700, {}, io::NetEnd::kBound},
      {"floor", 5000, 0, {100, 500}, io::NetEnd::kSlow},
      {"quiet peer", 300, 0, {}, io::NetEnd::kTimeout},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pair p = MakePair();
    std::optional<Trickle> trickle;
    if (c.end != io::NetEnd::kTimeout) trickle.emplace(p.far.get(), 100);
    if (c.bound_ms) p.near->SetBound(base::Deadline::In(c.bound_ms));
    p.near->SetRateFloor(c.floor);
    const Clock::time_point t0 = Clock::now();
    const io::NetResult r = ReceiveUntilEnd(*p.near, c.wait_ms);
    EXPECT_EQ(r.end, c.end);
    EXPECT_TRUE(r.timed_out());
    EXPECT_LT(ElapsedMs(t0), 3000);
  }
}

// A floor that the transfer meets does not end it: the window starts again.
TEST(SocketTransport, AFloorThatIsMetLetsTheTransferGoOn) {
  Pair p = MakePair();
  Trickle trickle(p.far.get(), 20);  // about 50 bytes a second
  p.near->SetRateFloor({5, 200});
  p.near->SetBound(base::Deadline::In(1200));
  const io::NetResult r = ReceiveUntilEnd(*p.near, 5000);
  EXPECT_EQ(r.end, io::NetEnd::kBound) << "only the bound ends it, after several windows";
}

TEST(SocketTransport, TheWakeEndsAnyWaitAtOnce) {
  signal(SIGPIPE, SIG_IGN);
  struct Case {
    const char* name;
    bool flowing;  // the peer keeps sending meanwhile
    bool send;     // the call waits for room to send, not for bytes
  };
  const Case cases[] = {{"quiet receive", false, false},
                        {"flowing receive", true, false},
                        {"send to a peer that takes nothing", false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pair p = MakePair();
    io::WakeSource stop;
    p.near->SetWake(stop.wake());
    std::atomic<bool> done{false};
    std::thread feeder([&] {
      std::vector<char> block(16384, 'y');
      while (c.flowing && !done) (void)!::write(p.far.get(), block.data(), block.size());
    });
    std::thread firer([&] {
      std::this_thread::sleep_for(milliseconds(300));
      stop.Fire();
    });
    const Clock::time_point t0 = Clock::now();
    io::NetResult r;
    if (c.send) {
      std::vector<char> lots(64 << 20, 'z');
      r = p.near->Send(lots.data(), lots.size(), 30000);
    } else {
      r = ReceiveUntilEnd(*p.near, 30000);
    }
    const long long took = ElapsedMs(t0);
    done = true;
    p.near.reset();  // unblocks the feeder's write
    firer.join();
    feeder.join();
    EXPECT_EQ(r.end, io::NetEnd::kStopped);
    EXPECT_LT(took, 2000);
  }
}

}  // namespace
