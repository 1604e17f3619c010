// The IP server client against a scripted server that misbehaves at every step: no reply,
// packets whose length field lies either way or is no number, packets larger than any buffer,
// bytes without end, wrong sequence bytes, data connections that stall, close early or are
// never read, streams that never end, and a close after the final reply. Each case must end
// with its result within the time-outs it meets, keep the earlier file unless the download
// was whole, and a long run of them must leave the process's memory as it was.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>

#include "io/wake.h"
#include "ipserver/client.h"
#include "ipserver/packet.h"
#include "peer.h"
#include "support/ftp_server.h"
#include "support/proc_stats.h"
#include "support/scripted_server.h"
#include "support/temp_dir.h"
#include "ui/memory_window.h"

using ip_test::Packet;
using ip_test::ScriptedPeer;
using testing_support::Pattern;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

using Clock = std::chrono::steady_clock;
using Connections = ScriptedPeer::Connections;

// Every time-out of the client in these tests: a reply, the result of a stream upload, a
// stream download's receive, a send.
constexpr int kWaitMs = 400;
// A loaded machine may take this much longer than the waits a case sits through.
constexpr int kSlackMs = 5000;
constexpr int kSmallBuffer = 4096;

// Raw reply bytes: a length field as given (true or not), the sequence byte, the payload.
std::string Raw(const char* length, unsigned char sequence, const std::string& payload) {
  return std::string(length) + static_cast<char>(sequence) + payload;
}

// The log-in request read; then the script's own steps with the login's packet.
ScriptedPeer::Script AtLogin(std::function<void(ScriptedPeer&, int cmd, const Packet&)> rest) {
  return [rest](ScriptedPeer& s) {
    const int cmd = s.AcceptCommand();
    Packet p;
    if (cmd < 0 || !s.Read(cmd, &p)) return;
    rest(s, cmd, p);
  };
}

// Logged in and a data connection opened; then the script's own steps.
ScriptedPeer::Script WithData(int receive_buffer,
                              std::function<void(ScriptedPeer&, const Connections&)> rest) {
  return [receive_buffer, rest](ScriptedPeer& s) {
    const Connections c = s.LoginAndPort(receive_buffer);
    if (c.data < 0) return;
    rest(s, c);
  };
}

// A download's first steps: the capability query answered, the "220" open answered with the
// announced size and its notice read; a stream download's "521" read too.
bool DownloadBegins(ScriptedPeer& s, const Connections& c, bool stream, const std::string& size) {
  Packet p;
  if (!s.Answer(c.data, stream ? "000V1" : "000") || !s.Read(c.data, &p)) return false;
  s.Reply(c.data, p.sequence, "000" + size);
  if (!s.Read(c.command, &p)) return false;  // the notice
  return !stream || s.Read(c.data, &p);      // "521"
}

// A stream upload's first steps: the capability query and the upload request answered, the
// notice read.
bool StreamUploadBegins(ScriptedPeer& s, const Connections& c) {
  Packet p;
  return s.Answer(c.data, "000V2") && s.Answer(c.data, "000") && s.Read(c.command, &p);
}

struct HostileCase {
  const char* name;
  ScriptedPeer::Script server;
  // The client's operation after a log-in (none: the log-in is the case).
  std::function<int(ipserver::IpSession&, const TempDir&)> operation;
  int result;
  int waits;  // how many of the client's time-outs the case sits through
  std::string content = "the earlier file";  // what the local download target holds after
};

std::vector<HostileCase> Cases() {
  using ipserver::IpSession;
  auto cwd = [](IpSession& ip, const TempDir&) { return ip.CwdCmd("somewhere"); };
  auto send_small = [](IpSession& ip, const TempDir& d) {
    return ip.FileSend(d / "small.dat", "R.DAT");
  };
  auto send_big = [](IpSession& ip, const TempDir& d) { return ip.FileSend(d / "big.dat", "R.DAT"); };
  auto recv = [](IpSession& ip, const TempDir& d) { return ip.FileRecv(d / "got.dat", "F"); };
  auto load = [](IpSession& ip, const TempDir&) {
    std::string text;
    return ip.LoadCmd("prog", "arg", &text);
  };
  const std::string file = Pattern(1000);
  const std::string small = "small upload";

  return {
      // --- the log-in on the command connection
      {"closed after the connect",
       [](ScriptedPeer& s) { s.Close(s.AcceptCommand()); }, nullptr, ipserver::kPacketNothing,
       0},
      {"the log-in never answered",
       AtLogin([](ScriptedPeer& s, int cmd, const Packet&) { s.WaitForClose(cmd); }), nullptr,
       ipserver::kPacketNothing, 1},
      {"the reply cut off by a close",
       AtLogin([](ScriptedPeer& s, int cmd, const Packet& p) {
         s.Send(cmd, Raw("0008", p.sequence, "00"));
         s.Close(cmd);
       }),
       nullptr, ipserver::kPacketShort, 0},
      {"a length field longer than the reply, then silence",
       AtLogin([](ScriptedPeer& s, int cmd, const Packet& p) {
         s.Send(cmd, Raw("0100", p.sequence, "000"));
         s.WaitForClose(cmd);
       }),
       nullptr, ipserver::kPacketShort, 1},
      {"a length field shorter than the reply",
       AtLogin([](ScriptedPeer& s, int cmd, const Packet& p) {
         s.Send(cmd, Raw("0002", p.sequence, "000"));
         s.WaitForClose(cmd);
       }),
       nullptr, ipserver::kPacketShort, 0},
      {"a length field that is no number",
       AtLogin([](ScriptedPeer& s, int cmd, const Packet& p) {
         s.Send(cmd, Raw("00x4", p.sequence, "000"));
         s.WaitForClose(cmd);
       }),
       nullptr, ipserver::kPacketShort, 0},
      {"a reply larger than any buffer",
       AtLogin([](ScriptedPeer& s, int cmd, const Packet& p) {
         s.Send(cmd, Raw("9999", p.sequence, std::string(9998, 'b')));
         s.WaitForClose(cmd);
       }),
       nullptr, ipserver::kPacketShort, 0},
      {"bytes without end",
       AtLogin([](ScriptedPeer& s, int cmd, const Packet&) {
         s.SendForever(cmd, std::string(65536, '7'));
       }),
       nullptr, ipserver::kPacketShort, 0},
      {"wrong sequence bytes without end",
       AtLogin([](ScriptedPeer& s, int cmd, const Packet& p) {
         s.SendForever(cmd, Raw("0004", static_cast<unsigned char>(p.sequence + 7), "000"));
       }),
       nullptr, ipserver::kPacketSequence, 0},
      // --- a command after the log-in
      {"closed after the log-in reply",
       AtLogin([](ScriptedPeer& s, int cmd, const Packet& p) {
         s.Reply(cmd, p.sequence, "000");
         s.Close(cmd);
       }),
       cwd, ipserver::kPacketNothing, 0},
      {"silent after the log-in reply",
       AtLogin([](ScriptedPeer& s, int cmd, const Packet& p) {
         s.Reply(cmd, p.sequence, "000");
         s.WaitForClose(cmd);
       }),
       cwd, ipserver::kPacketNothing, 1},
      {"a stale reply, then one from the future",
       AtLogin([](ScriptedPeer& s, int cmd, const Packet& login) {
         s.Reply(cmd, login.sequence, "000");
         Packet p;
         if (!s.Read(cmd, &p)) return;
         s.Reply(cmd, login.sequence, "000");
         s.Reply(cmd, static_cast<unsigned char>(p.sequence + 1), "000");
         s.WaitForClose(cmd);
       }),
       cwd, ipserver::kPacketSequence, 0},
      // --- the data connection of an upload
      {"the port reply names a port nobody listens on",
       AtLogin([](ScriptedPeer& s, int cmd, const Packet& login) {
         s.Reply(cmd, login.sequence, "000");
         Packet p;
         if (!s.Read(cmd, &p)) return;
         s.Reply(cmd, p.sequence,
                 "000127.0.0.1," + std::to_string(testing_support::FreeTcpPort()));
         s.WaitForClose(cmd);
       }),
       send_small, ipserver::kFileSendNothing, 0},
      {"the capability query and the upload never answered",
       WithData(0, [](ScriptedPeer& s, const Connections& c) { s.WaitForClose(c.data); }),
       send_small, ipserver::kPacketNothing, 2},
      {"a stream upload never read",
       WithData(kSmallBuffer,
                [](ScriptedPeer& s, const Connections& c) {
                  if (StreamUploadBegins(s, c)) s.HoldUnread();
                }),
       send_big, ipserver::kFileSendShort, 2},
      {"the result of a stream upload never comes",
       WithData(0,
                [small](ScriptedPeer& s, const Connections& c) {
                  if (!StreamUploadBegins(s, c)) return;
                  s.ReadCount(c.data, small.size());
                  s.WaitForClose(c.data);
                }),
       send_small, ipserver::kPacketNothing, 1},
      {"the result of a stream upload cut off by a close",
       WithData(0,
                [small](ScriptedPeer& s, const Connections& c) {
                  if (!StreamUploadBegins(s, c)) return;
                  s.ReadCount(c.data, small.size());
                  s.Send(c.data, "0004");
                  s.Close(c.data);
                }),
       send_small, ipserver::kPacketShort, 0},
      {"a packet upload closed after its first block",
       WithData(0,
                [](ScriptedPeer& s, const Connections& c) {
                  Packet p;
                  if (!s.Answer(c.data, "000") || !s.Answer(c.data, "000")) return;
                  s.Read(c.data, &p);
                  s.Close(c.data);
                }),
       send_small, ipserver::kPacketNothing, 0},
      // --- the data connection of a download
      {"the open of a download never answered",
       WithData(0,
                [](ScriptedPeer& s, const Connections& c) {
                  if (s.Answer(c.data, "000V1")) s.WaitForClose(c.data);
                }),
       recv, ipserver::kPacketNothing, 1},
      {"a stream download stops coming",
       WithData(0,
                [file](ScriptedPeer& s, const Connections& c) {
                  if (!DownloadBegins(s, c, true, "1000")) return;
                  s.Send(c.data, file.substr(0, 300));
                  s.WaitForClose(c.data);
                }),
       recv, ipserver::kFileRecvCount, 1},
      {"a stream download that never ends",
       WithData(0,
                [file](ScriptedPeer& s, const Connections& c) {
                  if (!DownloadBegins(s, c, true, "1000")) return;
                  s.Send(c.data, file);
                  s.SendForever(c.data, std::string(65536, 'j'));
                }),
       recv, 0, 0, file},
      {"a packet download's block never answered",
       WithData(0,
                [](ScriptedPeer& s, const Connections& c) {
                  if (DownloadBegins(s, c, false, "1000")) s.WaitForClose(c.data);
                }),
       recv, ipserver::kFileRecvFailed, 1},
      {"a packet download closed after its first block",
       WithData(0,
                [file](ScriptedPeer& s, const Connections& c) {
                  if (!DownloadBegins(s, c, false, "1000")) return;
                  s.Answer(c.data, "000" + file.substr(0, 500));
                  s.Close(c.data);
                }),
       recv, ipserver::kFileRecvFailed, 0},
      {"a packet download's end never answered",
       WithData(0,
                [file](ScriptedPeer& s, const Connections& c) {
                  if (!DownloadBegins(s, c, false, "1000")) return;
                  s.Answer(c.data, "000" + file);
                  s.Answer(c.data, "999");
                  s.WaitForClose(c.data);
                }),
       recv, ipserver::kFileRecvFailed, 1},
      {"closed after the final reply",
       WithData(0,
                [file](ScriptedPeer& s, const Connections& c) {
                  if (!DownloadBegins(s, c, false, "1000")) return;
                  s.Answer(c.data, "000" + file);
                  s.Answer(c.data, "999");
                  s.Answer(c.data, "000");
                  Packet p;
                  s.Read(c.command, &p);  // the notice that it ended: nothing is left unread
                  s.Close(c.data);
                  s.Close(c.command);
                }),
       [recv, cwd](IpSession& ip, const TempDir& d) { return recv(ip, d) == 0 ? cwd(ip, d) : -1; },
       ipserver::kPacketNothing, 0, file},
      // --- a program load
      {"a load's poll never answered",
       WithData(0,
                [](ScriptedPeer& s, const Connections& c) {
                  if (s.Answer(c.data, "888")) s.WaitForClose(c.data);
                }),
       load, ipserver::kLoadNoPort, 1},
      {"a load answered with wrong sequence bytes",
       WithData(0,
                [](ScriptedPeer& s, const Connections& c) {
                  Packet p;
                  if (!s.Read(c.data, &p)) return;
                  s.Reply(c.data, static_cast<unsigned char>(p.sequence + 9), "000DONE");
                  s.Reply(c.data, static_cast<unsigned char>(p.sequence + 9), "000DONE");
                  s.WaitForClose(c.data);
                }),
       load, ipserver::kLoadNoPort, 0},
  };
}

class IpHostile : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::SetMainWindow(&window_);
    ipserver::IpTimings quick;
    quick.reply_ms = kWaitMs;
    quick.stream_result_ms = kWaitMs;
    quick.stream_receive_ms = kWaitMs;
    quick.send_ms = kWaitMs;
    ip_ = std::make_unique<ipserver::IpSession>(quick, io::Wake{});
    WriteFile(dir_ / "small.dat", "small upload");
    // Far more than the socket buffers of both ends hold. Sparse: no disk is used.
    WriteFile(dir_ / "big.dat", "");
    EXPECT_EQ(::truncate((dir_ / "big.dat").c_str(), 16 << 20), 0);
  }
  void TearDown() override {
    ip_.reset();
    ui::SetMainWindow(nullptr);
  }
  int Run(const HostileCase& c, const ScriptedPeer& peer) {
    const int rc = ip_->OpenCmd("127.0.0.1", "dock", peer.port());
    if (!c.operation || rc != 0) return rc;
    return c.operation(*ip_, dir_);
  }
  ui::MemoryWindow window_;
  TempDir dir_;
  std::unique_ptr<ipserver::IpSession> ip_;
};

TEST_F(IpHostile, EveryStepOfEveryExchange) {
  for (const HostileCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    WriteFile(dir_ / "got.dat", "the earlier file");
    ScriptedPeer peer(c.server);
    const auto start = Clock::now();
    EXPECT_EQ(Run(c, peer), c.result);
    const long ms = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
    ip_->CloseCmd();
    peer.Finish();
    RecordProperty(c.name, std::to_string(ms) + " ms");
    testing_support::ExpectTimeOutsWaitedOut(ms, c.waits, kWaitMs, kSlackMs);
    EXPECT_TRUE(ReadFile(dir_ / "got.dat") == c.content);
    EXPECT_FALSE(window_.Progress().shown) << "the progress display has ended";
    EXPECT_EQ(testing_support::EntryCount(dir_.path()), 3u) << "no partial file is left";
  }
}

// The stream upload that the server stops reading ends at the send time-out: its own log
// line says so, and the upload is failed as short.
TEST_F(IpHostile, AStreamUploadNeverReadEndsAtTheSendTimeOut) {
  for (const HostileCase& c : Cases()) {
    if (std::string(c.name) != "a stream upload never read") continue;
    ScriptedPeer peer(c.server);
    EXPECT_EQ(Run(c, peer), ipserver::kFileSendShort);
    ip_->CloseCmd();
    peer.Finish();
    bool seen = false;
    for (const std::string& l : window_.ListLines())
      seen |= l.find("IP:Socket Write Err RC=110") != std::string::npos;
    EXPECT_TRUE(seen) << "ETIMEDOUT of the send";
  }
}

// Two hundred hostile exchanges in a row, of the kinds that end without a time-out: the
// resident size afterwards is what it was after the first few, within a wide margin, and
// every descriptor and thread they used is gone again.
TEST_F(IpHostile, ManyHostileExchangesLeaveNoMemoryBehind) {
  std::vector<HostileCase> quick;
  for (HostileCase& c : Cases())
    if (c.waits == 0) quick.push_back(std::move(c));
  ASSERT_GE(quick.size(), 8u);
  testing_support::ExpectExchangesLeaveNothingBehind(
      [&](int i) {
        const HostileCase& c = quick[static_cast<size_t>(i) % quick.size()];
        ScriptedPeer peer(c.server);
        EXPECT_EQ(Run(c, peer), c.result) << c.name;
        ip_->CloseCmd();
        peer.Finish();
      },
      static_cast<int>(quick.size()) * 2, 200);
}

}  // namespace
