// The FTP client against a scripted server that misbehaves at every step: no greeting,
// replies without end, replies cut off by a close or by silence, data connections that stop,
// close early or are never read, and a close after the final reply. Each case must end with
// its failure (or its success) within the time-outs it meets, leave no partial file, and a
// long run of them must leave the process's memory as it was.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

#include "base/unique_fd.h"
#include "ftp_peer.h"
#include "loopback.h"
#include "net/ftp_client.h"
#include "support/ftp_server.h"
#include "support/proc_stats.h"
#include "support/scripted_server.h"
#include "support/temp_dir.h"
#include "ui/memory_window.h"

using ftp_test::FtpPeer;
using net_test::Clock;
using net_test::ElapsedMs;
using testing_support::Pattern;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

// Every time-out of the client in these tests: a reply byte, a data receive, an accept, a
// send.
constexpr int kWaitMs = 400;
// A loaded machine may take this much longer than the waits a case sits through.
constexpr int kSlackMs = 5000;

int Open(net::FtpSession& ftp, const FtpPeer& peer, int passive = 1) {
  ftp.SetControlPort(peer.port());
  return net::FtpOpen(ftp, "127.0.0.1", "dock", "dock", "", passive);
}

class FtpHostile : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::SetMainWindow(&window_);
    net::FtpTimings quick;
    quick.reply_byte_ms = kWaitMs;
    quick.data_ms = kWaitMs;
    quick.accept_ms = kWaitMs;
    quick.send_ms = kWaitMs;
    session_ = std::make_unique<net::FtpSession>(quick);
    ftp().SetDataPort(testing_support::FreeDataPort());
    WriteFile(local_ / "small.txt", "small upload");
    // Far more than the socket buffers of both ends hold: a server that never reads is
    // full long before the file ends. Sparse, so no disk is used.
    WriteFile(local_ / "big.bin", "");
    EXPECT_EQ(::truncate((local_ / "big.bin").c_str(), 16 << 20), 0);
  }
  void TearDown() override {
    ftp().Close();
    ui::SetMainWindow(nullptr);
  }
  net::FtpSession& ftp() { return *session_; }

  std::unique_ptr<net::FtpSession> session_;
  ui::MemoryWindow window_;
  TempDir local_;
};

// What a case's client does against the peer: an open, or an open and one operation.
using Client = std::function<int(net::FtpSession&, const FtpPeer&)>;
using Operation = std::function<int(net::FtpSession&)>;

struct HostileCase {
  const char* name;
  FtpPeer::Script server;
  Client client;
  int result;
  int waits;  // how many of the client's time-outs the case sits through
  const char* logged = nullptr;  // a line the activity list must show, the cause
};

// The greeting the script sends, then silence until the client closes.
FtpPeer::Script Greets(const std::string& bytes, bool close = false) {
  return [bytes, close](FtpPeer& s) {
    const int control = s.AcceptControl();
    s.Send(control, bytes);
    if (close)
      s.Close(control);
    else
      s.WaitForClose(control);
  };
}

// A greeting, then bytes without end until the client goes away.
FtpPeer::Script GreetsForever(const std::string& first, const std::string& again) {
  return [first, again](FtpPeer& s) {
    const int control = s.AcceptControl();
    s.Send(control, first);
    s.SendForever(control, again);
  };
}

// Logs in, then answers the next command (verb) with reply: closed after it, or left silent.
FtpPeer::Script LogsInThenAnswers(const std::string& verb, const std::string& reply, bool close) {
  return [verb, reply, close](FtpPeer& s) {
    const int control = s.LogIn();
    if (control < 0) return;
    std::string line;
    if (!s.ReadLine(control, &line)) return;
    EXPECT_EQ(line.substr(0, verb.size()), verb);
    s.Send(control, reply);
    if (close)
      s.Close(control);
    else
      s.QuitWhenAsked(control);
  };
}

// Logs in, opens the passive data connection and answers the transfer command with 150;
// then the case's own steps.
FtpPeer::Script Transfer(int receive_buffer,
                         std::function<void(FtpPeer&, int control, int data)> rest) {
  return [receive_buffer, rest](FtpPeer& s) {
    const int control = s.LogIn();
    if (control < 0) return;
    const int data = s.Passive(control, receive_buffer);
    if (data < 0) return;
    std::string line;
    if (!s.ReadLine(control, &line)) return;
    s.Send(control, "150 Opening BINARY mode data connection (3000 bytes).\r\n");
    rest(s, control, data);
  };
}

Client OpenOnly() {
  return [](net::FtpSession& ftp, const FtpPeer& peer) { return Open(ftp, peer); };
}

Client Then(Operation operation, int passive = 1) {
  return [operation, passive](net::FtpSession& ftp, const FtpPeer& peer) {
    const int rc = Open(ftp, peer, passive);
    return rc != 0 ? rc : operation(ftp);
  };
}

std::vector<HostileCase> Cases(const TempDir& local) {
  const std::string got = local / "got.bin";
  const std::string small = local / "small.txt";
  const std::string big = local / "big.bin";
  auto get = [got](net::FtpSession& ftp) { return ftp.GetFile(got, "remote.bin"); };
  auto send_small = [small](net::FtpSession& ftp) { return ftp.SendFile(small, "up.txt"); };
  auto send_big = [big](net::FtpSession& ftp) { return ftp.SendFile(big, "up.bin"); };
  auto cwd = [](net::FtpSession& ftp) { return ftp.ChangeDir("somewhere"); };
  std::string long_greeting;
  for (int i = 0; i < 100; ++i) long_greeting += "220-" + std::string(200, 'g') + "\r\n";
  long_greeting += "220 ready\r\n";
  const std::string file = Pattern(3000);
  const int nobody = net_test::FreePort();
  std::string lines;
  for (int i = 0; i < 400; ++i) lines += "220-more\r\n";

  return {
      // --- the control connection, up to the log-in's end
      {"closed after the connect", Greets("", true), OpenOnly(), net::kFtpOpenConnect, 0},
      {"no greeting", Greets(""), OpenOnly(), net::kFtpOpenConnect, 1},
      {"a greeting line without end", GreetsForever("", std::string(4096, 'x')), OpenOnly(), net::kFtpOpenConnect,
       0},
      {"greeting lines without end", GreetsForever("", lines), OpenOnly(),
       net::kFtpOpenConnect, 0},
      {"a greeting larger than any buffer",
       [long_greeting](FtpPeer& s) {
         const int control = s.AcceptControl();
         s.Send(control, long_greeting);
         if (!s.Answer(control, "USER", "331 password") || !s.Answer(control, "PASS", "230 in") ||
             !s.Answer(control, "TYPE", "200 binary"))
           return;
         s.Answer(control, "QUIT", "221 bye");
       },
       OpenOnly(), 0, 0},
      {"the greeting cut off by a close", Greets("220-first line\r\n", true), OpenOnly(),
       net::kFtpOpenConnect, 0},
      {"the greeting stops inside a line", Greets("220-fir"), OpenOnly(), net::kFtpOpenConnect,
       1},
      {"closed after the greeting", Greets("220 ready\r\n", true), OpenOnly(),
       net::kFtpOpenUser, 0},
      {"silent after the greeting", Greets("220 ready\r\n"), OpenOnly(), net::kFtpOpenUser, 2},
      {"USER answered half, then closed",
       [](FtpPeer& s) {
         const int control = s.AcceptControl();
         s.Send(control, "220 ready\r\n");
         std::string line;
         s.ReadLine(control, &line);
         s.Send(control, "331 Password requi");
         s.Close(control);
       },
       OpenOnly(), net::kFtpOpenPass, 0},
      {"PASS answered 230- and closed",
       [](FtpPeer& s) {
         const int control = s.AcceptControl();
         s.Send(control, "220 ready\r\n");
         s.Answer(control, "USER", "331 password");
         s.Answer(control, "PASS", "230-logged in, more to come");
         s.Close(control);
       },
       OpenOnly(), net::kFtpOpenPass, 0},
      {"PASS answered 230- and silent",
       [](FtpPeer& s) {
         const int control = s.AcceptControl();
         s.Send(control, "220 ready\r\n");
         s.Answer(control, "USER", "331 password");
         s.Answer(control, "PASS", "230-logged in, more to come");
         s.WaitForClose(control);
       },
       OpenOnly(), net::kFtpOpenPass, 2},
      // --- a command after the log-in
      {"CWD answered 250- and silent", LogsInThenAnswers("CWD", "250-changed\r\n", false),
       Then(cwd), net::kFtpCwdFailed, 1},
      {"CWD answered 250- and closed", LogsInThenAnswers("CWD", "250-changed\r\n", true),
       Then(cwd), net::kFtpCwdFailed, 0},
      {"PASV never answered", LogsInThenAnswers("PASV", "", false), Then(get),
       net::kFtpGetFailed, 1},
      {"PASV names a port nobody listens on",
       LogsInThenAnswers("PASV",
                         "227 Entering Passive Mode (127,0,0,1," + std::to_string(nobody / 256) +
                             "," + std::to_string(nobody % 256) + ")\r\n",
                         false),
       Then(get), net::kFtpGetFailed, 0},
      // --- a retrieve's data connection and its final reply
      {"RETR never answered",
       [](FtpPeer& s) {
         const int control = s.LogIn();
         if (control < 0) return;
         const int data = s.Passive(control);
         std::string line;
         s.ReadLine(control, &line);
         s.WaitForClose(data);
         s.QuitWhenAsked(control);
       },
       Then(get), net::kFtpGetFailed, 1},
      {"data cut off, then the control connection closed",
       Transfer(0,
                [file](FtpPeer& s, int control, int data) {
                  s.Send(data, file.substr(0, 1000));
                  s.Close(data);
                  s.Close(control);
                }),
       Then(get), net::kFtpGetFailed, 0},
      {"data stops coming and the connection stays open",
       Transfer(0,
                [file](FtpPeer& s, int control, int data) {
                  s.Send(data, file.substr(0, 1000));
                  s.WaitForClose(data);
                  s.QuitWhenAsked(control);
                }),
       Then(get), net::kFtpGetFailed, 1},
      {"the final reply never comes",
       Transfer(0,
                [file](FtpPeer& s, int control, int data) {
                  s.Send(data, file);
                  s.Close(data);
                  s.QuitWhenAsked(control);
                }),
       Then(get), net::kFtpGetFailed, 1},
      {"the final reply cut off by a close",
       Transfer(0,
                [file](FtpPeer& s, int control, int data) {
                  s.Send(data, file);
                  s.Close(data);
                  s.Send(control, "226-Transfer complete, more to come\r\n");
                  s.Close(control);
                }),
       Then(get), net::kFtpGetFailed, 0},
      {"closed after the final reply",
       Transfer(0,
                [file](FtpPeer& s, int control, int data) {
                  s.Send(data, file);
                  s.Close(data);
                  s.Send(control, "226 Transfer complete\r\n");
                  s.Close(control);
                }),
       Then([get, cwd](net::FtpSession& ftp) { return get(ftp) == 0 ? cwd(ftp) : -1; }), net::kFtpCwdFailed, 0},
      // --- a store's data connection
      {"STOR data never read",
       Transfer(4096,
                [](FtpPeer& s, int, int) { s.HoldUnread(); }),
       Then(send_big), net::kFtpSendFailed, 1, "srv_write error"},
      {"STOR data connection closed early",
       Transfer(0,
                [](FtpPeer& s, int control, int data) {
                  s.ReadCount(data, 100000);
                  s.Close(data);
                  s.QuitWhenAsked(control);
                }),
       Then(send_big), net::kFtpSendFailed, 0},
      {"STOR final reply never comes",
       Transfer(0,
                [](FtpPeer& s, int control, int data) {
                  s.ReadAll(data);
                  s.QuitWhenAsked(control);
                }),
       Then(send_small), net::kFtpSendFailed, 1},
      {"STOR never answered",
       [](FtpPeer& s) {
         const int control = s.LogIn();
         if (control < 0) return;
         const int data = s.Passive(control);
         std::string line;
         s.ReadLine(control, &line);
         s.WaitForClose(data);
         s.QuitWhenAsked(control);
       },
       Then(send_small), net::kFtpSendFailed, 1},
      {"active mode: the server never connects",
       [](FtpPeer& s) {
         const int control = s.LogIn();
         if (control < 0) return;
         s.Answer(control, "PORT", "200 PORT command successful");
         s.Answer(control, "RETR", "150 Opening BINARY mode data connection (3000 bytes).");
         s.QuitWhenAsked(control);
       },
       Then(get, 0), net::kFtpGetFailed, 1},
  };
}

TEST_F(FtpHostile, EveryStepOfEveryExchange) {
  for (const HostileCase& c : Cases(local_)) {
    SCOPED_TRACE(c.name);
    WriteFile(local_ / "got.bin", "the earlier file");
    FtpPeer peer(c.server);
    const auto start = Clock::now();
    EXPECT_EQ(c.client(ftp(), peer), c.result);
    const long ms = ElapsedMs(start);
    ftp().Close();
    peer.Finish();
    RecordProperty(c.name, std::to_string(ms) + " ms");
    testing_support::ExpectTimeOutsWaitedOut(ms, c.waits, kWaitMs, kSlackMs);
    if (c.result != 0 && c.result != net::kFtpCwdFailed) {
      EXPECT_EQ(ReadFile(local_ / "got.bin"), "the earlier file");
    }
    EXPECT_FALSE(window_.Progress().shown) << "the progress display has ended";
    if (c.logged) {
      bool seen = false;
      for (const std::string& l : window_.ListLines()) seen |= l.find(c.logged) != std::string::npos;
      EXPECT_TRUE(seen) << c.logged;
    }
    EXPECT_EQ(testing_support::EntryCount(local_.path()), 3u) << "no partial file is left";
  }
}

// The 150 reply's size is only the progress display's: what the data connection carries
// is the file, announced too small or far too large.
TEST_F(FtpHostile, TheAnnouncedSizeIsOnlyForTheDisplay) {
  for (const char* announced : {"(5 bytes)", "(99999999999 bytes)"}) {
    SCOPED_TRACE(announced);
    const std::string file = Pattern(3000);
    FtpPeer peer([&](FtpPeer& s) {
      const int control = s.LogIn();
      if (control < 0) return;
      const int data = s.Passive(control);
      std::string line;
      s.ReadLine(control, &line);
      s.Send(control, std::string("150 Opening BINARY mode data connection ") + announced +
                          ".\r\n");
      s.Send(data, file);
      s.Close(data);
      s.Send(control, "226 Transfer complete\r\n");
      s.Answer(control, "QUIT", "221 bye");
    });
    ASSERT_EQ(Open(ftp(), peer), 0);
    EXPECT_EQ(ftp().GetFile(local_ / "got.bin", "remote.bin"), 0);
    ftp().Close();
    peer.Finish();
    EXPECT_TRUE(ReadFile(local_ / "got.bin") == file);
    EXPECT_FALSE(window_.Progress().shown);
  }
}

// Two hundred hostile exchanges in a row, of the kinds that end without a time-out: the
// resident size afterwards is what it was after the first few, within a wide margin, and
// every descriptor and thread they used is gone again.
// A stop request that was cleared again (a restart) can leave its descriptor readable until
// the first look at the request clears it. The wait for an active data connection that such
// a readiness meets goes on to the server's connection, which comes late here.
TEST_F(FtpHostile, ALeftOverWakeReadinessDoesNotEndTheAcceptWait) {
  FtpPeer peer([](FtpPeer& s) {
    const int control = s.LogIn();
    if (control < 0) return;
    std::string line;
    unsigned a, b, c, d, p1, p2;
    if (!s.ReadLine(control, &line) ||
        std::sscanf(line.c_str(), "PORT %u,%u,%u,%u,%u,%u", &a, &b, &c, &d, &p1, &p2) != 6)
      return;
    s.Send(control, "200 PORT ok\r\n");
    if (!s.ReadLine(control, &line)) return;  // RETR
    s.Send(control, "150 Opening BINARY mode data connection.\r\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(600));  // the server is slow to connect
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(p1 * 256 + p2));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    base::UniqueFd data(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (::connect(data.get(), reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) return;
    s.Send(data.get(), "late but whole");
    data.reset();
    s.Send(control, "226 Transfer complete\r\n");
    s.QuitWhenAsked(control);
  });
  base::UniqueFd left_over(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  ASSERT_TRUE(left_over);
  const int fd = left_over.get();
  net::FtpTimings times;
  times.accept_ms = 5000;
  session_ = std::make_unique<net::FtpSession>(times, io::Wake{fd, [fd] {
                                                 uint64_t count;
                                                 (void)!::read(fd, &count, sizeof count);
                                                 return false;  // no stop: the flag is clear
                                               }});
  ftp().SetDataPort(testing_support::FreeDataPort());
  ASSERT_EQ(Open(ftp(), peer, 0), 0);
  std::thread readiness([fd] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // during the accept wait
    const uint64_t one = 1;
    (void)!::write(fd, &one, sizeof one);
  });
  const int rc = ftp().GetFile(local_ / "got.txt", "remote.txt");
  readiness.join();
  EXPECT_EQ(rc, 0) << window_.Text(ui::kRemoteLine);
  EXPECT_EQ(ReadFile(local_ / "got.txt"), "late but whole");
  ftp().Close();
}

TEST_F(FtpHostile, ManyHostileExchangesLeaveNoMemoryBehind) {
  std::vector<HostileCase> quick;
  for (HostileCase& c : Cases(local_))
    if (c.waits == 0 && c.result != 0) quick.push_back(std::move(c));
  ASSERT_GE(quick.size(), 8u);
  testing_support::ExpectExchangesLeaveNothingBehind(
      [&](int i) {
        const HostileCase& c = quick[static_cast<size_t>(i) % quick.size()];
        FtpPeer peer(c.server);
        EXPECT_EQ(c.client(ftp(), peer), c.result) << c.name;
        ftp().Close();
        peer.Finish();
      },
      static_cast<int>(quick.size()) * 2, 200);
}

}  // namespace
