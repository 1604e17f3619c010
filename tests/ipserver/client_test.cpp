// The IP server client against a scripted peer: the exact packets it sends, the sequence
// rule, the length checks, both transfer modes with their notices, and the load's polling.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "config/startup.h"
#include "io/wake.h"
#include "ipserver/client.h"
#include "ipserver/packet.h"
#include "peer.h"
#include "support/temp_dir.h"
#include "ui/memory_window.h"

using ip_test::Packet;
using ip_test::ScriptedPeer;
using testing_support::Exists;
using testing_support::Pattern;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

// Fixture that runs one client session against a scripted peer on loopback, with an in-memory
// window set as the main window so that Logged can search what the session wrote. A script decides
// what the peer reads and answers while the test's own thread makes the client calls, and the
// results, log lines and recorded payloads are compared afterwards. The script has to follow the
// client's order of packets: a request waits for its reply or its time-out, while a notice on the
// command connection gets no reply.
class IpClient : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::SetMainWindow(&window_);
    ipserver::IpTimings quick;
    quick.reply_ms = 3000;
    quick.stream_result_ms = 3000;
    quick.stream_receive_ms = 3000;
    UseTimings(quick);
  }
  void TearDown() override {
    // The session is destroyed before the window is unset, so whatever its destructor does still
    // finds a main window in place.
    ip_.reset();
    ui::SetMainWindow(nullptr);
  }
  // A fresh session with these times.
  void UseTimings(const ipserver::IpTimings& timings) {
    ip_ = std::make_unique<ipserver::IpSession>(timings, io::Wake{});
  }
  // Returns what OpenCmd returns: 0 after an accepted login, the server's own code after a refused
  // one ("005" gives 5), or a client error constant.
  int Open(const ScriptedPeer& peer, const std::string& user = "dock") {
    return ip_->OpenCmd("127.0.0.1", user, peer.port());
  }
  // Searches for a substring in all the lines so far, so in a test with several blocks a line
  // logged by an earlier block matches too.
  bool Logged(const std::string& text) const {
    const auto lines = window_.ListLines();
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.find(text) != std::string::npos; });
  }

  ui::MemoryWindow window_;
  TempDir local_;
  std::unique_ptr<ipserver::IpSession> ip_;
};

// Answers every packet on sock with its own sequence byte and the given reply, until the
// client closes.
void AnswerAll(ScriptedPeer& peer, int sock, const std::string& reply) {
  // Besides the close, 5000 ms without a packet also end the loop, so a test should close the
  // session before the peer goes out of scope.
  Packet p;
  while (peer.Read(sock, &p, 5000)) peer.Reply(sock, p.sequence, reply);
}

TEST_F(IpClient, LoginAndPortPacketsAreExactBytes) {
  std::string login_bytes, port_bytes;
  // The script reads raw byte counts instead of parsed packets, so the framing itself is checked:
  // four length digits, one sequence byte, then the payload. The length counts the sequence byte
  // and the payload, so "100dock" gives 1 + 7 = "0008" and 12 bytes in all, and "150" gives 1 + 3
  // = "0004" and 8 bytes.
  ScriptedPeer peer([&](ScriptedPeer& s) {
    const int cmd = s.AcceptCommand();
    login_bytes = s.ReadCount(cmd, 12);
    s.Reply(cmd, static_cast<unsigned char>(login_bytes[4]), "000");
    port_bytes = s.ReadCount(cmd, 8);
    // The data port must be listening before the reply names it, because the client may connect as
    // soon as it has read the number.
    const int port = s.OpenDataPort();
    // The first field names another host; only the second, the port, counts.
    s.Reply(cmd, static_cast<unsigned char>(port_bytes[4]),
            "000elsewhere.invalid," + std::to_string(port) + ",x,y");
    s.AcceptData();
  });
  ASSERT_EQ(Open(peer), 0);
  EXPECT_EQ(ip_->PortCmd(), 0);
  ASSERT_EQ(login_bytes.size(), 12u);
  EXPECT_EQ(login_bytes.substr(0, 4), "0008");
  EXPECT_EQ(login_bytes.substr(5), "100dock");
  ASSERT_EQ(port_bytes.size(), 8u);
  EXPECT_EQ(port_bytes.substr(0, 4), "0004");
  EXPECT_EQ(port_bytes.substr(5), "150");
  // The reply moved the sequence byte on by one.
  EXPECT_EQ(static_cast<unsigned char>(port_bytes[4]),
            static_cast<unsigned char>(login_bytes[4] + 1));
}

TEST_F(IpClient, VerboseTraceLinesCountOn) {
  ScriptedPeer peer([](ScriptedPeer& s) {
    const int cmd = s.AcceptCommand();
    AnswerAll(s, cmd, "000");
  });
  // The level is raised for the login alone and set back before the lines are collected, so the
  // six lines below belong to this one exchange.
  config::Startup().debug_level = 2;
  ASSERT_EQ(Open(peer), 0);
  config::Startup().debug_level = 1;
  std::vector<std::string> traced;
  // Each line is cut at its "DG:" marker, so the comparisons do not depend on what the window line
  // carries in front of it.
  for (const std::string& l : window_.ListLines())
    if (l.find("DG:") != std::string::npos) traced.push_back(l.substr(l.find("DG:")));
  ASSERT_EQ(traced.size(), 6u);
  // The number in the trace lines runs on across the functions that write them: 1 and 2 for the
  // connect, 3 for the packet written, 4 for the packet read, 6 for the result. The buff_len of 12
  // is the whole login packet, 4 + 1 + 7 bytes.
  EXPECT_EQ(traced[0], "DG:IP:1:[127.0.0.1] [dock] [" + peer.port() + "]");
  EXPECT_EQ(traced[1], "DG:IP:2:connect = 0");
  EXPECT_EQ(traced[2].substr(0, 22), "DG:IP:WritePacket:3 so");
  EXPECT_NE(traced[2].find(" buff_len=12"), std::string::npos);
  EXPECT_NE(traced[3].find("DG:IP:ReadPacket:4 socket:"), std::string::npos);
  EXPECT_NE(traced[3].find(" len:4"), std::string::npos);
  EXPECT_NE(traced[4].find(" bytes:4"), std::string::npos);
  EXPECT_EQ(traced[5], "DG:IP:6:0:100dock");
  // In normal mode nothing is traced.
  EXPECT_EQ(ip_->CwdCmd("d"), 0);
  // Counts the traced lines again over the whole log: still 6 means that CwdCmd added none.
  size_t after = 0;
  for (const std::string& l : window_.ListLines()) after += l.find("DG:") != std::string::npos;
  EXPECT_EQ(after, 6u);
  // Closed before the peer goes: its answering ends on the close, not on its read time-out.
  ip_->CloseCmd();
}

TEST_F(IpClient, LoginResults) {
  {
    ScriptedPeer peer([](ScriptedPeer& s) {
      const int cmd = s.AcceptCommand();
      Packet p;
      if (s.Read(cmd, &p)) s.Reply(cmd, p.sequence, "005NO SUCH USER");
    });
    // The three code digits of the reply become the return value, and a refused login must not
    // leave the session connected.
    EXPECT_EQ(Open(peer, "mallory"), 5);
    EXPECT_FALSE(ip_->connected());
    EXPECT_TRUE(Logged("IP:User Login Error RC=5"));
  }
  {
    ScriptedPeer peer([](ScriptedPeer&) {});
    const std::string port = peer.port();
    // Nobody accepts on a port nobody listens on.
    EXPECT_EQ(ip_->OpenCmd("127.0.0.1", "dock", "1"), ipserver::kIpConnectFailed);
    EXPECT_TRUE(Logged("IP:Open CMD[127.0.0.1][1] RC="));
  }
}

// One reply scenario. The text in raw is what goes on the wire, length digits included, so a case
// can announce a length that its bytes do not match.
struct ReplyCase {
  const char* name;
  std::vector<std::string> raw;  // what the peer sends for the one request (SEQ: its byte)
  int result;
};

// Replaces "SEQ" with the request's sequence byte and "OLD" with the one before.
std::string Fill(std::string raw, unsigned char seq) {
  for (size_t at; (at = raw.find("SEQ")) != std::string::npos;)
    raw.replace(at, 3, 1, static_cast<char>(seq));
  for (size_t at; (at = raw.find("OLD")) != std::string::npos;)
    raw.replace(at, 3, 1, static_cast<char>(seq - 1));
  return raw;
}

TEST_F(IpClient, ReplyRulesOfThePacketLayer) {
  // The length is consistent, 1 + 2049 = 2050, so the packet is refused for its size and not for a
  // mismatch.
  const std::string big = std::string("2050") + "SEQ" + std::string(2049, 'x');
  // One stale reply is passed over, a second one in a row is an error. "0009SEQ000" announces 9
  // bytes and brings 4, "0003SEQOK" has a matching length but no three digits for a code, and
  // "0130" matches its 1 + 3 + 126 bytes but is over the limit for a control reply.
  const ReplyCase cases[] = {
      {"a stale reply is skipped", {"0004OLD000", "0004SEQ000"}, 0},
      {"two stale replies", {"0004OLD000", "0004OLD000"}, ipserver::kPacketSequence},
      {"length 0000", {"0000"}, ipserver::kPacketShort},
      {"length cut short", {"00"}, ipserver::kPacketShort},
      {"body cut short", {"0009SEQ000"}, ipserver::kPacketShort},
      {"no code digits", {"0003SEQOK"}, ipserver::kPacketShort},
      {"a server code", {"0008SEQ007oops"}, 7},
      {"a reply longer than a control reply may be",
       {"0130SEQ000" + std::string(126, 'n')}, ipserver::kPacketShort},
      {"a packet longer than any", {big}, ipserver::kPacketShort},
      {"nothing at all", {}, ipserver::kPacketNothing},
  };
  for (const ReplyCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPeer peer([&](ScriptedPeer& s) {
      const int cmd = s.AcceptCommand();
      Packet p;
      if (!s.Read(cmd, &p)) return;
      // The first packet is the login, which has to succeed before the reply under test can be
      // given to CwdCmd.
      s.Reply(cmd, p.sequence, "000");
      if (!s.Read(cmd, &p)) return;
      for (const std::string& raw : c.raw) s.Send(cmd, Fill(raw, p.sequence));
      if (c.raw.size() == 1 && c.raw[0].size() < 10) s.Close(cmd);  // cut off: nothing follows
      // A dropped oversized packet leaves the connection in step: a second request works.
      if (c.raw.size() == 1 && c.raw[0].size() > 100 && s.Read(cmd, &p))
        s.Reply(cmd, p.sequence, "000");
      // Waiting here keeps the connection open past the client's 1000 ms reply time, so the client
      // meets silence and not a close. Its CloseCmd then ends the wait.
      if (c.raw.empty()) s.Read(cmd, &p, 5000);
    });
    ipserver::IpTimings quick;
    quick.reply_ms = 1000;
    UseTimings(quick);
    ASSERT_EQ(Open(peer), 0);
    EXPECT_EQ(ip_->CwdCmd("somewhere"), c.result);
    // Picks the two oversized replies, whose raw texts are 136 and 2056 characters long. The
    // client has to take the refused body off the connection completely, or the second request
    // would read filler bytes as length digits.
    if (c.raw.size() == 1 && c.raw[0].size() > 100) {
      EXPECT_EQ(ip_->CwdCmd("again"), 0);
    }
    ip_->CloseCmd();
  }
}

TEST_F(IpClient, SequenceByteWrapsAndSurvivesReconnection) {
  std::vector<unsigned char> seen;
  // Each round sends one login and 150 directory requests, and CloseCmd sends no packet, so two
  // rounds give 2 * 151 = 302 sequence bytes. That is more than 256, so the step from 255 to 0
  // occurs whatever the first value was. The same session object serves both rounds, and the
  // comparison across the boundary shows that reconnecting does not restart the count.
  for (int round = 0; round < 2; ++round) {
    ScriptedPeer peer([&](ScriptedPeer& s) {
      const int cmd = s.AcceptCommand();
      Packet p;
      while (s.Read(cmd, &p, 5000)) {
        seen.push_back(p.sequence);
        s.Reply(cmd, p.sequence, "000");
      }
    });
    ASSERT_EQ(Open(peer), 0);
    for (int i = 0; i < 150; ++i) ASSERT_EQ(ip_->CwdCmd("d"), 0);
    ip_->CloseCmd();
  }
  ASSERT_EQ(seen.size(), 302u);
  bool wrapped = false;
  for (size_t i = 1; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i], static_cast<unsigned char>(seen[i - 1] + 1)) << "at " << i;
    if (seen[i - 1] == 255 && seen[i] == 0) wrapped = true;
  }
  EXPECT_TRUE(wrapped);
}

TEST_F(IpClient, LongControlRequestIsNotSent) {
  ScriptedPeer peer([](ScriptedPeer& s) {
    const int cmd = s.AcceptCommand();
    AnswerAll(s, cmd, "000");
  });
  ASSERT_EQ(Open(peer), 0);
  // With its "260" this request would be 128 characters, one over the limit of 127. The refusal
  // comes before anything is written, as the payload list at the end shows.
  EXPECT_EQ(ip_->CwdCmd(std::string(125, 'd')), ipserver::kRequestTooLong);
  EXPECT_EQ(ip_->CopyCmd(std::string(70, 's'), std::string(70, 't'), 0),
            ipserver::kRequestTooLong);
  EXPECT_EQ(ip_->CwdCmd(std::string(124, 'd')), 0);  // "260" and 124 fit 127
  // A copy kind of 7 is turned down with -1 and is not sent either.
  EXPECT_EQ(ip_->CopyCmd("a", "b", 7), -1);
  ip_->CloseCmd();
  EXPECT_EQ(peer.Payloads(), (std::vector<std::string>{"100dock", "260" + std::string(124, 'd')}));
}

// One combination of server version and caller's wish. The data bin codes 540 and 252 are used
// when the caller asks for it and the server answers V2; in the other combinations the plain 530
// and 251 go out.
struct StreamCase {
  const char* capability;  // the "099" reply
  bool databin;
  const char* upload;      // the upload request's code
  const char* copy_call;   // and the copy call's
};

TEST_F(IpClient, StreamUploadAndCopyCall) {
  const StreamCase cases[] = {
      {"000V1", false, "530", "251"},
      {"000V1", true, "530", "251"},  // the server's version is too old for the data bin
      {"000V2", true, "540", "252"},
      {"000V2", false, "530", "251"},
  };
  const std::string content = Pattern(150000);
  const std::string local = local_.path() + "/up.dat";
  WriteFile(local, content);
  for (const StreamCase& c : cases) {
    SCOPED_TRACE(std::string(c.capability) + (c.databin ? " data bin" : ""));
    std::string received;
    std::vector<Packet> on_command;
    // The upload runs over two connections that share one sequence count. The request and the
    // bytes go over the data connection, the begin notice over the command connection in between,
    // and that notice takes the number after the upload's. The script therefore reads the notice
    // before the bytes and answers the finished stream with the notice's number.
    ScriptedPeer peer([&](ScriptedPeer& s) {
      const auto conn = s.LoginAndPort();
      Packet p, upload;
      if (!s.Read(conn.data, &p)) return;
      s.Reply(conn.data, p.sequence, c.capability);
      if (!s.Read(conn.data, &upload)) return;
      s.Reply(conn.data, upload.sequence, "000");
      if (!s.Read(conn.command, &p)) return;  // the notice that the upload begins
      on_command.push_back(p);
      received = s.ReadCount(conn.data, content.size());
      // The result carries the notice's sequence byte, one more than the upload's.
      s.Reply(conn.data, static_cast<unsigned char>(upload.sequence + 1), "000");
      while (on_command.size() < 3 && s.Read(conn.command, &p)) on_command.push_back(p);
      // The loop stops with three packets from the command connection, the begin notice, the end
      // notice and the copy call, so p holds the copy call here. The stored name ends at the
      // comma, so "ignored" must not reach the caller.
      s.Reply(conn.command, p.sequence, "000STORED.DAT,ignored");
      s.Read(conn.command, &p, 2000);
    });
    ASSERT_EQ(Open(peer), 0);
    std::string name;
    EXPECT_EQ(ip_->CopyCall(local, "REMOTE.DAT", c.databin, &name), 0);
    EXPECT_EQ(name, "STORED.DAT");
    ip_->CloseCmd();
    peer.Finish();
    EXPECT_EQ(received, content);
    // The stream request carries the size as eight digits padded with zeros, directly between the
    // code and the remote name.
    const std::string size = "00150000";
    EXPECT_EQ(peer.Payloads(),
              (std::vector<std::string>{"100dock", "150", "099",
                                        c.upload + size + "REMOTE.DAT", "101230REMOTE.DAT",
                                        "101232REMOTE.DAT", c.copy_call + std::string("REMOTE.DAT")}));
  }
}

TEST_F(IpClient, PacketModeUploadInBlocksOf1000) {
  const std::string content = Pattern(2500);
  const std::string local = local_.path() + "/up.dat";
  WriteFile(local, content);
  std::string assembled;
  ScriptedPeer peer([&](ScriptedPeer& s) {
    const auto conn = s.LoginAndPort();
    Packet p;
    // The blocks are joined without their "231" code. The begin notice is read right after the
    // answer to "230", which gives the recorded payloads a fixed order across the two connections.
    while (s.Read(conn.data, &p, 5000)) {
      if (p.payload.rfind("231", 0) == 0) assembled += p.payload.substr(3);
      s.Reply(conn.data, p.sequence, "000");  // "099" answered without V: packets
      if (p.payload.rfind("230", 0) == 0) s.Read(conn.command, &p);
      if (p.payload.rfind("232", 0) == 0) break;
    }
    s.Read(conn.command, &p);
  });
  ASSERT_EQ(Open(peer), 0);
  EXPECT_EQ(ip_->FileSend(local, "R.DAT"), 0);
  peer.Finish();
  EXPECT_EQ(assembled, content);
  std::vector<std::string> codes;
  // Each payload is reduced to its code followed by its full length. The 2500 bytes go out as
  // 1000, 1000 and 500, and with the three code digits that reads "2311003", "2311003" and
  // "231503"; "10111" is code 101 with the 11 characters of "101230R.DAT".
  for (const std::string& p : peer.Payloads()) codes.push_back(p.substr(0, 3) + std::to_string(p.size()));
  EXPECT_EQ(codes, (std::vector<std::string>{"1007", "1503", "0993", "2308", "10111", "2311003",
                                             "2311003", "231503", "2328", "10111"}));
  EXPECT_EQ(peer.Payloads().back(), "101232R.DAT");
}

TEST_F(IpClient, UploadsThatFail) {
  const std::string local = local_.path() + "/big.dat";
  // 16 MiB against the 1 MiB that the first script reads: a small file could fit into the socket
  // buffers whole, and the client would not notice during its writes that the peer had gone.
  WriteFile(local, Pattern(16 << 20));
  {
    // The server reads a little of a stream and goes away.
    ScriptedPeer peer([&](ScriptedPeer& s) {
      const auto conn = s.LoginAndPort();
      Packet p;
      s.Answer(conn.data, "000V2");
      s.Answer(conn.data, "000");
      s.Read(conn.command, &p);
      s.ReadCount(conn.data, 1 << 20);
      s.Close(conn.data);
      s.Read(conn.command, &p);
    });
    ASSERT_EQ(Open(peer), 0);
    EXPECT_EQ(ip_->FileSend(local, "BIG.DAT"), ipserver::kFileSendShort);
    peer.Finish();
    EXPECT_EQ(peer.Payloads().back(), "101233BIG.DAT");
    // The log text is matched up to "Count=" because the number of bytes the socket took before
    // the failure differs from run to run.
    EXPECT_TRUE(Logged("IP:Socket Bytes Send Err: Size=16777216 Count="));
    ip_->CloseCmd();
  }
  {
    // A refused upload sends no data, and nothing is read as its result.
    ScriptedPeer peer([&](ScriptedPeer& s) {
      const auto conn = s.LoginAndPort();
      Packet p;
      s.Answer(conn.data, "000V2");
      s.Answer(conn.data, "004NO ROOM");
      // The first notice after a refused open is already the failure, "101233": no begin notice is
      // sent for an upload that never started.
      s.Read(conn.command, &p);
    });
    ASSERT_EQ(Open(peer), 0);
    EXPECT_EQ(ip_->FileSend(local, "BIG.DAT"), 4);
    peer.Finish();
    EXPECT_EQ(peer.Payloads().back(), "101233BIG.DAT");
    EXPECT_TRUE(Logged("RAW File Open Err:BIG.DAT rc=4"));
    ip_->CloseCmd();
  }
  {
    // A size of nine digits does not fit the stream request (a sparse file, no disk used).
    const std::string huge = local_.path() + "/huge.dat";
    WriteFile(huge, "x");
    // 100000000 is the smallest size with nine digits; 99999999 would still fit the eight of the
    // request.
    ASSERT_EQ(::truncate(huge.c_str(), 100000000), 0);
    ScriptedPeer peer([&](ScriptedPeer& s) {
      const auto conn = s.LoginAndPort();
      Packet p;
      s.Answer(conn.data, "000V2");
      s.Read(conn.command, &p);
    });
    ASSERT_EQ(Open(peer), 0);
    EXPECT_EQ(ip_->FileSend(huge, "HUGE.DAT"), ipserver::kRequestTooLong);
    peer.Finish();
    // The payloads go from the capability question straight to the failure notice, so no upload
    // request with a cut or shifted size went out.
    EXPECT_EQ(peer.Payloads(),
              (std::vector<std::string>{"100dock", "150", "099", "101233HUGE.DAT"}));
    ip_->CloseCmd();
  }
  // An empty or absent file: nothing is sent at all.
  WriteFile(local_.path() + "/empty.dat", "");
  // The session is closed at this point, so these results come from the look at the local file and
  // not from a failed connection.
  EXPECT_EQ(ip_->FileSend(local_.path() + "/empty.dat", "E"), ipserver::kFileSendNothing);
  EXPECT_EQ(ip_->FileSend(local_.path() + "/absent.dat", "E"), ipserver::kFileSendNothing);
  EXPECT_TRUE(Logged("IP:FileSend File Open Err[" + local_.path() + "/absent.dat] Empty File"));
}

// One download scenario. The open reply is a three-digit code followed by the announced size, so
// "0009" means accepted with 9 bytes to come.
struct DownloadCase {
  const char* name;
  const char* capability;
  const char* open_reply;               // to "220"
  std::vector<std::string> blocks;      // replies to "221", or in stream mode the raw bytes
  int result;
  std::string content;                  // what the local file then holds
  const char* last_notice;              // "" when none is sent after the port command
  const char* logged = "";              // a line the download must log
};

TEST_F(IpClient, Downloads) {
  const std::string block(1020, 'b');
  // Packet mode goes by the "999" answer and not by the size: 99999 is announced, 3 + 1020 bytes
  // arrive, and the download succeeds. A block may hold 1020 bytes, and one more fails it. Stream
  // mode does compare the count, so 6 bytes of an announced 9 are an error. In the failing cases
  // the local file keeps its "earlier" text, while an empty stream that succeeds replaces it with
  // an empty file.
  const DownloadCase cases[] = {
      {"packets end at 999 whatever the size", "000", "00099999", {"000abc", "000" + block, "999"},
       0, "abc" + block, "101222F"},
      {"a refused block", "000", "0003", {"000abc", "007"}, ipserver::kFileRecvRefused, "earlier",
       "101223F"},
      {"a block larger than the buffer", "000", "0003", {"000" + block + "x"},
       ipserver::kFileRecvFailed, "earlier", "101223F"},
      {"a refused open", "000", "003NOT FOUND", {}, ipserver::kFileRecvFailed, "earlier", ""},
      {"a stream", "000V1", "0006", {"abcdef"}, 0, "abcdef", "101222F"},
      {"a stream shorter than announced", "000V1", "0009", {"abcdef"}, ipserver::kFileRecvCount,
       "earlier", "101223F"},
      {"an empty stream", "000V1", "0000", {}, 0, "", "101222F"},
      // Sizes past 32 bits are logged whole, not wrapped to a negative number.
      {"a stream of 10 GiB cut short", "000V1", "00010737418240", {"abcdef"},
       ipserver::kFileRecvCount, "earlier", "101223F",
       "IP:Socket Bytes Recv Error: Size=10737418240 Count=6"},
  };
  const std::string local = local_.path() + "/got.dat";
  for (const DownloadCase& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(local, "earlier");
    ScriptedPeer peer([&](ScriptedPeer& s) {
      const auto conn = s.LoginAndPort();
      Packet p;
      s.Answer(conn.data, c.capability);
      s.Read(conn.data, &p);
      s.Reply(conn.data, p.sequence, c.open_reply);
      // After a refused open the client sends neither a notice nor a request for data, so the
      // script has nothing more to read.
      if (std::string(c.open_reply).substr(0, 3) != "000") return;
      s.Read(conn.command, &p);
      if (std::string(c.capability) == "000V1") {
        s.Read(conn.data, &p);  // "521", then the bytes, then the end of the connection
        for (const std::string& b : c.blocks) s.Send(conn.data, b);
        s.Close(conn.data);
      } else {
        for (const std::string& b : c.blocks) {
          if (!s.Read(conn.data, &p)) break;
          s.Reply(conn.data, p.sequence, b);
        }
        // After the "999" of a good packet download the client still closes the remote file with
        // "222", which needs its own answer before the end notice comes.
        if (c.result == 0 && s.Read(conn.data, &p)) s.Reply(conn.data, p.sequence, "000");
      }
      s.Read(conn.command, &p);
    });
    ASSERT_EQ(Open(peer), 0);
    EXPECT_EQ(ip_->FileRecv(local, "F"), c.result);
    ip_->CloseCmd();
    peer.Finish();
    EXPECT_EQ(ReadFile(local), c.content);
    const auto payloads = peer.Payloads();
    if (*c.last_notice) {
      EXPECT_EQ(payloads.back(), c.last_notice);
    } else {
      EXPECT_EQ(payloads.back(), "220F");
    }
    if (c.result == 0 && std::string(c.capability) == "000") {
      EXPECT_EQ(payloads[payloads.size() - 2], "222F");
    }
    if (*c.logged) {
      EXPECT_TRUE(Logged(c.logged)) << c.logged;
    }
  }
  // Nothing beside the target is left over by any of them.
  size_t entries = 0;
  // A failed download that left a partial file in the directory would raise this count above the
  // one target file.
  for (const auto& e : std::filesystem::directory_iterator(local_.path())) entries += e.exists();
  EXPECT_EQ(entries, 1u);
}

// One course of a program start. The busy answers include the one to the start request itself, so
// busy is one more than the number of polls that were told to wait.
struct LoadCase {
  const char* name;
  int busy;               // how many "888" answers come first
  const char* last;       // then this answer ("" when the 888s go on)
  int result;
  const char* text;
};

TEST_F(IpClient, LoadPollsUntilTheProgramEnds) {
  const LoadCase cases[] = {
      {"ends after 19 polls", 19, "000DONE 42", 0, "DONE 42"},
      {"still running after 20 polls", 21, "", ipserver::kLoadTimedOut, "TIMEOUT ERROR"},
      {"refused", 0, "005NO PROGRAM", 5, "005NO PROGRAM"},
  };
  for (const LoadCase& c : cases) {
    SCOPED_TRACE(c.name);
    int polls = 0;
    ScriptedPeer peer([&](ScriptedPeer& s) {
      const auto conn = s.LoginAndPort();
      Packet p;
      for (int i = 0; i < c.busy; ++i) {
        if (!s.Read(conn.data, &p)) return;
        // Adds 1 for a "301" poll and 0 for the "300" start request, which passes through the same
        // loop.
        polls += p.payload == "301";
        s.Reply(conn.data, p.sequence, "888");
      }
      if (*c.last && s.Read(conn.data, &p)) {
        polls += p.payload == "301";
        s.Reply(conn.data, p.sequence, c.last);
      }
      while (s.Read(conn.command, &p, 2000)) {
      }
    });
    ASSERT_EQ(Open(peer), 0);
    std::string text;
    EXPECT_EQ(ip_->LoadCmd("prog", "arg", &text), c.result);
    // On success the text comes without its "000" code, while a refused start hands over the
    // server's answer with the code still in front.
    EXPECT_EQ(text, c.text);
    ip_->CloseCmd();
    peer.Finish();
    // The answer to the request itself is no poll: 19 busy answers take 18 polls and the
    // 19th brings the end; 21 take all 20.
    EXPECT_EQ(polls, std::min(c.busy, 20));
    const auto payloads = peer.Payloads();
    // In the order the script read them: the data connection's first.
    EXPECT_EQ(payloads[2], "300prog,arg");
    // The begin notice is sent even when the start is refused, unlike for an upload. The closing
    // notice then tells success, 302, from refusal or time-out, 303.
    EXPECT_EQ(payloads[payloads.size() - 2], "101300prog");
    EXPECT_EQ(payloads.back(), c.result == 0 ? "101302prog" : "101303prog");
  }
}

TEST_F(IpClient, LoadThatCannotStart) {
  ScriptedPeer peer([&](ScriptedPeer& s) {
    const auto conn = s.LoginAndPort();
    s.Close(conn.data);  // the "300" exchange fails
    Packet p;
    if (s.Read(conn.command, &p)) s.Reply(conn.command, p.sequence, "009NO PORTS");
  });
  ASSERT_EQ(Open(peer), 0);
  std::string text;
  // Both calls return the same constant, and the text tells them apart. In the first the port
  // command works but the request on the closed data connection fails with -9. The second has to
  // issue a new port command, and the server refuses that with 9.
  EXPECT_EQ(ip_->LoadCmd("prog", "", &text), ipserver::kLoadNoPort);
  EXPECT_EQ(text, "LOAD ERR:REQUEST FAILED:-9");
  EXPECT_EQ(ip_->LoadCmd("prog", "", &text), ipserver::kLoadNoPort);
  EXPECT_EQ(text, "LOAD ERR:PORT CMD FAILED:9");
}

TEST_F(IpClient, PortCommandClosesTheConnectionALoadLeftOpen) {
  bool old_closed = false;
  ScriptedPeer peer([&](ScriptedPeer& s) {
    const auto conn = s.LoginAndPort();
    Packet p;
    s.Answer(conn.data, "000OK");
    // The load's begin and end notices have to be taken off the command connection first, so that
    // the next packet there is the new port request.
    s.Read(conn.command, &p);
    s.Read(conn.command, &p);
    const int second = s.Port(conn.command);
    old_closed = !s.Read(conn.data, &p, 3000) && s.ReadCount(conn.data, 1, 100).empty();
    (void)second;
  });
  ASSERT_EQ(Open(peer), 0);
  std::string text;
  ASSERT_EQ(ip_->LoadCmd("prog", "", &text), 0);
  EXPECT_EQ(ip_->PortCmd(), 0);
  peer.Finish();
  EXPECT_TRUE(old_closed);
}

}  // namespace
