// The IP relay against a server that trickles, through the real program: a log-in reply that
// comes a byte at a time fails at the exchange's overall bound, a stream download that comes a
// byte at a time fails at the rate floor, and SIGTERM ends the program within seconds while
// the relay waits on any of them or on a server that accepts and never answers. An earlier
// local file survives each, and no partial file is left.
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "ipserver/peer.h"
#include "line_fixture.h"
#include "support/elapsed.h"
#include "support/eventually.h"
#include "support/scripted_server.h"

using namespace std::chrono_literals;
using namespace testing_support;
using ip_test::ScriptedPeer;

namespace {

using Clock = std::chrono::steady_clock;

// A loaded machine may take this much longer than the bound a case waits for.
constexpr int kSlackMs = 6000;
constexpr int kTrickleMs = 100;

using testing_support::ElapsedMs;

// Sends one byte at a time until the client is gone (or a minute has passed); *started once
// the first went.
void Trickle(ScriptedPeer& s, int sock, std::atomic<bool>* started) {
  for (int i = 0; i < 60000 / kTrickleMs && s.Send(sock, "0"); ++i) {
    *started = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(kTrickleMs));
  }
}

// The servers of the cases; *waiting is set once the client waits on the misbehaviour.
using Server = std::function<void(ScriptedPeer&, std::atomic<bool>* waiting)>;

// The log-in is read and never answered.
void NeverAnswers(ScriptedPeer& s, std::atomic<bool>* waiting) {
  const int cmd = s.AcceptCommand();
  ip_test::Packet p;
  if (cmd < 0 || !s.Read(cmd, &p)) return;
  *waiting = true;
  s.WaitForClose(cmd, 60000);
}

// The log-in reply announces 998 bytes and sends them at a trickle.
void TricklesTheReply(ScriptedPeer& s, std::atomic<bool>* waiting) {
  const int cmd = s.AcceptCommand();
  ip_test::Packet p;
  if (cmd < 0 || !s.Read(cmd, &p)) return;
  s.Send(cmd, std::string("0999") + static_cast<char>(p.sequence) + "000");
  Trickle(s, cmd, waiting);
}

// A stream download of a megabyte that comes at a trickle.
void TricklesAStream(ScriptedPeer& s, std::atomic<bool>* waiting) {
  const auto c = s.LoginAndPort();
  ip_test::Packet p;
  if (c.data < 0 || !s.Answer(c.data, "000V1") || !s.Answer(c.data, "0001000000")) return;
  if (!s.Read(c.command, &p) || !s.Read(c.data, &p)) return;  // the notice, then "521"
  Trickle(s, c.data, waiting);
}

class IpBounds : public LineTest {
 protected:
  void SetUp() override {
    ::mkdir((home_ / "work").c_str(), 0755);
    WriteFile(home_ / "work/got.txt", "earlier");
  }
  void StartLine(const std::string& timings) {
    timings_ = timings;
    Start("workdir=" + home_ / "work/\r\n");
  }
  std::string Open(const ScriptedPeer& peer) {
    return Ask("IPCOMM,OPEN,127.0.0.1," + peer.port() + ",dock", 600, 15s);
  }
  void ExpectEarlierFileKept() {
    EXPECT_EQ(ReadFile(home_ / "work/got.txt"), "earlier");
    EXPECT_EQ(EntryCount(home_ / "work"), 1u) << "no partial file is left";
  }
};

// With shrunk bounds, each fails in its own way once its bound has passed, and no later.
TEST_F(IpBounds, TrickleFailsAtTheBound) {
  StartLine("ip.reply=1000,ip.reply_total=2000,ip.floor_window=1000");
  {
    std::atomic<bool> waiting{false};
    ScriptedPeer peer([&](ScriptedPeer& s) { TricklesTheReply(s, &waiting); });
    const auto start = Clock::now();
    EXPECT_EQ(Open(peer), Reply('1', "IP OPEN FAILED:-7")) << "an unreadable reply";
    ExpectTimeOutsWaitedOut(ElapsedMs(start), 1, 2000, kSlackMs);
  }
  {
    std::atomic<bool> waiting{false};
    ScriptedPeer peer([&](ScriptedPeer& s) { TricklesAStream(s, &waiting); });
    ASSERT_EQ(Open(peer), Reply('0', "IP OPEN SUCCESSFUL ^"));
    const auto start = Clock::now();
    EXPECT_EQ(Ask("IPCOMM,RECV,got.txt,F", 600, 15s), Reply('1', "IP RECV FAILED:-102"))
        << "a short stream, as after a time-out";
    ExpectTimeOutsWaitedOut(ElapsedMs(start), 1, 1000, kSlackMs);
    ExpectEarlierFileKept();
    EXPECT_EQ(Ask("IPCOMM,CLOSE", 600, 15s), Reply('0', "IP CLOSE SUCCESSFUL"));
  }
}

// With the usual times, SIGTERM ends the program while the relay waits, whichever wait it is.
TEST_F(IpBounds, SigtermEndsEveryWait) {
  const struct {
    const char* name;
    Server server;
    bool open_first;  // the wait is a download's, after an open
  } cases[] = {
      {"a server that never answers", NeverAnswers, false},
      {"a reply at a trickle", TricklesTheReply, false},
      {"a stream at a trickle", TricklesAStream, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StartLine("");
    std::atomic<bool> waiting{false};
    ScriptedPeer peer([&](ScriptedPeer& s) { c.server(s, &waiting); });
    const std::string open = "IPCOMM,OPEN,127.0.0.1," + peer.port() + ",dock";
    if (c.open_first) {
      ASSERT_EQ(Ask(open, 600, 15s), Reply('0', "IP OPEN SUCCESSFUL ^"));
      line_.Write(Packet("IPCOMM,RECV,got.txt,F"));
    } else {
      line_.Write(Packet(open));
    }
    ASSERT_TRUE(Eventually([&] { return waiting.load(); })) << Output();
    const auto start = Clock::now();
    child_->Signal(SIGTERM);
    EXPECT_NE(child_->Wait(20s), -1) << "still running\n" << Output();
    EXPECT_LT(ElapsedMs(start), 10000) << Output();
    ExpectEarlierFileKept();
    child_.reset();
    (void)line_.Read(4096, 500ms, 100ms);  // the failure reply of the stopped command
  }
}

}  // namespace
