// The FTP relay's waits and its control connection through the real program: a server that
// trickles its data or its greeting is given up within the bounds, a stop ends a trickle at
// once, the control connection stays in step after an abandoned retrieve, and an active data
// connection is taken only from the server.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <thread>

#include "../net/ftp_peer.h"
#include "line_fixture.h"
#include "support/ftp_server.h"

using namespace std::chrono_literals;
using namespace testing_support;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kEarlier = "the earlier file";

class FtpSessionVerb : public LineTest {
 protected:
  void StartOn(int port, const std::string& extra = "") {
    ::mkdir((home_ / "work").c_str(), 0755);
    WriteFile(home_ / "work/got.bin", kEarlier);
    Start("workdir=" + home_ / "work\r\nhost=127.0.0.1\r\nuser=dock\r\npassword=dock\r\n" +
          "ftpdataport=" + std::to_string(FreeDataPort()) + "\r\n" + extra);
    port_ = std::to_string(port);
  }
  // OPEN on the server's port, then the request.
  std::string Open() { return Ask("FTP,OPEN,,,,1," + port_, 600, 15s); }
  // Only got.bin and what the test made itself: no temporary file is left.
  void ExpectNoLeftovers() {
    for (const auto& e : std::filesystem::directory_iterator(home_ / "work"))
      EXPECT_EQ(e.path().filename().string().find(".part"), std::string::npos) << e.path();
  }
  // A RECV that fails, then a CWD the server grants and one it refuses, each with its own
  // answer.
  void ExpectInStepAfterAFailedRecv(const std::string& remote) {
    ASSERT_EQ(Open(), Reply('0', "FTP OPEN SUCCESSFUL ^"));
    EXPECT_EQ(Ask("FTP,RECV,got.bin," + remote, 600, 30s), Reply('1', "FTP RECV FAILED:-133"));
    EXPECT_EQ(Ask("FTP,CWD,sub", 600, 30s), Reply('0', "FTP CHG DIR SUCCESSFUL"));
    EXPECT_EQ(Ask("FTP,CWD,nope2", 600, 30s), Reply('1', "FTP CHG DIR FAILED:-132"));
  }
  std::string port_;
};

// Answers whatever the client still sends until it goes: NOOP 200, QUIT 221, others 226.
void AnswerToTheEnd(ftp_test::FtpPeer& s, int control) {
  std::string line;
  while (s.ReadLine(control, &line, 20000)) {
    if (line.rfind("QUIT", 0) == 0) {
      s.Send(control, "221 bye\r\n");
      break;
    }
    s.Send(control, line.rfind("NOOP", 0) == 0 ? "200 ok\r\n" : "226 ok\r\n");
  }
  s.WaitForClose(control, 5000);
}

// A retrieve whose data comes one byte every 400 ms, until the client stops taking it.
ftp_test::FtpPeer::Script TricklesData() {
  return [](ftp_test::FtpPeer& s) {
    const int control = s.LogIn();
    if (control < 0) return;
    const int data = s.Passive(control);
    std::string line;
    if (data < 0 || !s.ReadLine(control, &line)) return;
    s.Send(control, "150 Opening BINARY mode data connection (100000 bytes).\r\n");
    for (int i = 0; i < 100 && s.Send(data, "x"); ++i) {
      if (s.ReadCount(control, 1, 400).size() != 0) break;  // the client said ABOR
    }
    s.Close(data);
    s.Send(control, "426 aborted\r\n");
    AnswerToTheEnd(s, control);
  };
}

TEST_F(FtpSessionVerb, TrickledDataFailsWithinTheRateFloorAndKeepsTheEarlierFile) {
  ftp_test::FtpPeer peer(TricklesData());
  timings_ = "ftp.floor_bytes=1024,ftp.floor_window=2000";
  StartOn(peer.port(), "passive=1\r\n");
  ASSERT_EQ(Open(), Reply('0', "FTP OPEN SUCCESSFUL ^"));
  const auto start = Clock::now();
  EXPECT_EQ(Ask("FTP,RECV,got.bin,remote.bin", 600, 30s), Reply('1', "FTP RECV FAILED:-133"));
  EXPECT_LT(Clock::now() - start, 2s + 8s) << "the floor's window and a margin";
  EXPECT_EQ(ReadFile(home_ / "work/got.bin"), kEarlier);
  ExpectNoLeftovers();
  EXPECT_EQ(Ask("LINESTOP"), Reply('0', ""));
  EXPECT_EQ(child_->Wait(10s), 0);
}

TEST_F(FtpSessionVerb, TrickledGreetingFailsWithinTheReplyTotal) {
  ftp_test::FtpPeer peer([](ftp_test::FtpPeer& s) {
    const int control = s.AcceptControl();
    for (char ch : std::string("220 a greeting that takes its time\r\n"))
      if (!s.Send(control, std::string(1, ch)) || s.ReadCount(control, 1, 400).size() != 0)
        break;
    s.WaitForClose(control, 5000);
  });
  timings_ = "ftp.reply_total=2000";
  StartOn(peer.port());
  const auto start = Clock::now();
  EXPECT_EQ(Open(), Reply('1', "FTP OPEN FAILED:-4"));
  EXPECT_LT(Clock::now() - start, 2s + 8s);
}

TEST_F(FtpSessionVerb, StopDuringATrickleEndsTheProgramAndKeepsTheEarlierFile) {
  ftp_test::FtpPeer peer(TricklesData());
  StartOn(peer.port(), "passive=1\r\n");
  ASSERT_EQ(Open(), Reply('0', "FTP OPEN SUCCESSFUL ^"));
  line_.Write(Packet("FTP,RECV,got.bin,remote.bin"));
  ASSERT_TRUE(SeeOutput("FTP:Recieve:remote.bin"));
  std::this_thread::sleep_for(1s);  // a few trickled bytes are in
  const auto start = Clock::now();
  child_->Signal(SIGTERM);
  EXPECT_EQ(child_->Wait(20s), 0);
  EXPECT_LT(Clock::now() - start, 10s);
  EXPECT_EQ(ReadFile(home_ / "work/got.bin"), kEarlier);
  ExpectNoLeftovers();
}

// After a retrieve given up with ABOR (stalled data, a full disk), the next commands get their
// own replies: a CWD that succeeds is answered as done, one the server refuses as refused.
TEST_F(FtpSessionVerb, CommandsAfterAnAbortedRetrieveGetTheirOwnReplies) {
  struct Case {
    const char* name;
    std::vector<std::string> server;
    long size_limit_kib;
  } cases[] = {
      {"stalled data", {"--stall-after", "1000"}, 0},
      {"disk full", {}, 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FtpServer server(c.server);
    ::mkdir((server.root() + "sub").c_str(), 0755);
    WriteFile(server.root() + "big.bin", std::string(1 << 20, 'b'));
    timings_ = "ftp.data=1500,ftp.resync=5000";
    file_size_limit_kib_ = c.size_limit_kib;
    StartOn(server.port(), "passive=1\r\n");
    ExpectInStepAfterAFailedRecv("big.bin");
    EXPECT_EQ(ReadFile(home_ / "work/got.bin"), kEarlier);
    EXPECT_EQ(Ask("LINESTOP"), Reply('0', ""));
    EXPECT_EQ(child_->Wait(10s), 0);
    child_.reset();
  }
}

// The same against a server that answers ABOR as RFC 959 has it (426, then 226), and one
// that never answers after it: the connection is then closed and the next command opens
// afresh.
TEST_F(FtpSessionVerb, ScriptedServerAfterAbort) {
  for (bool answers : {true, false}) {
    SCOPED_TRACE(answers ? "answers ABOR" : "silent after ABOR");
    ftp_test::FtpPeer peer([answers](ftp_test::FtpPeer& s) {
      int control = s.LogIn();
      if (control < 0) return;
      const int data = s.Passive(control);
      std::string line;
      if (data < 0 || !s.ReadLine(control, &line)) return;
      s.Send(control, "150 Opening BINARY mode data connection.\r\n");
      s.Send(data, std::string(1000, 'd'));
      if (!s.ReadLine(control, &line, 20000)) return;  // ABOR
      EXPECT_EQ(line, "ABOR");
      s.Close(data);
      if (answers) {
        s.Send(control, "426 Transfer aborted\r\n226 ABOR successful\r\n");
      } else {
        s.ReadLine(control, &line, 20000);  // NOOP, never answered
        s.WaitForClose(control, 20000);
        control = s.LogIn();  // the client opens afresh
        if (control < 0) return;
      }
      while (s.ReadLine(control, &line, 20000)) {
        if (line == "NOOP") s.Send(control, "200 ok\r\n");
        else if (line == "CWD sub") s.Send(control, "250 changed\r\n");
        else if (line == "CWD nope2") s.Send(control, "550 no such directory\r\n");
        else if (line == "QUIT") s.Send(control, "221 bye\r\n");
        else s.Send(control, "500 what\r\n");
      }
    });
    timings_ = "ftp.data=1000,ftp.resync=1500";
    StartOn(peer.port(), "passive=1\r\n");
    ExpectInStepAfterAFailedRecv("remote.bin");
    EXPECT_EQ(Ask("LINESTOP"), Reply('0', ""));
    EXPECT_EQ(child_->Wait(10s), 0);
    child_.reset();
  }
}

// A connection to the PORT address from 127.0.0.2, made before the server's own: refused
// and logged, and the retrieve goes on with the server's data; without the server's
// connection the retrieve fails after the accept time.
TEST_F(FtpSessionVerb, ActiveDataOnlyFromTheServer) {
  for (bool server_connects : {true, false}) {
    SCOPED_TRACE(server_connects ? "the server connects after" : "only the stranger connects");
    ftp_test::FtpPeer peer([server_connects](ftp_test::FtpPeer& s) {
      const int control = s.LogIn();
      if (control < 0) return;
      std::string line;
      if (!s.ReadLine(control, &line) || line.rfind("PORT ", 0) != 0) return;
      unsigned a, b, c, d, p1, p2;
      if (std::sscanf(line.c_str(), "PORT %u,%u,%u,%u,%u,%u", &a, &b, &c, &d, &p1, &p2) != 6)
        return;
      s.Send(control, "200 PORT ok\r\n");
      if (!s.ReadLine(control, &line)) return;  // RETR
      s.Send(control, "150 Opening BINARY mode data connection.\r\n");
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_port = htons(static_cast<uint16_t>(p1 * 256 + p2));
      to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      auto connect_from = [&](const char* from) {
        base::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, from, &local.sin_addr);
        if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
            ::connect(fd.get(), reinterpret_cast<sockaddr*>(&to), sizeof to) != 0)
          return -1;
        return fd.release();
      };
      const int stranger = connect_from("127.0.0.2");
      EXPECT_GE(stranger, 0);
      s.Send(stranger, "the stranger's bytes");
      EXPECT_TRUE(s.WaitForClose(stranger, 10000)) << "the stranger is closed";
      ::close(stranger);
      if (server_connects) {
        const int data = connect_from("127.0.0.1");
        s.Send(data, "the server's bytes");
        ::close(data);
        s.Send(control, "226 Transfer complete\r\n");
      }
      AnswerToTheEnd(s, control);
    });
    timings_ = "ftp.accept=3000,ftp.resync=3000";
    StartOn(peer.port(), "passive=0\r\n");
    ASSERT_EQ(Ask("FTP,OPEN,,,,0," + port_, 600, 15s), Reply('0', "FTP OPEN SUCCESSFUL ^"));
    if (server_connects) {
      EXPECT_EQ(Ask("FTP,RECV,got.bin,remote.bin", 600, 30s), Reply('0', "FTP RECV SUCCESSFUL"));
      EXPECT_EQ(ReadFile(home_ / "work/got.bin"), "the server's bytes");
    } else {
      EXPECT_EQ(Ask("FTP,RECV,got.bin,remote.bin", 600, 30s),
                Reply('1', "FTP RECV FAILED:-133"));
      EXPECT_EQ(ReadFile(home_ / "work/got.bin"), kEarlier);
    }
    EXPECT_TRUE(SeeOutput("127.0.0.2")) << Output();
    EXPECT_EQ(Ask("LINESTOP"), Reply('0', ""));
    EXPECT_EQ(child_->Wait(10s), 0);
    child_.reset();
  }
}

}  // namespace
