// The FTP, IPCOMM and WEB verbs through the real program, with dockterm as the terminal,
// against servers that misbehave: the test FTP and web servers with their misbehaviour
// options, the scripted IP server for exact bytes, and a port that accepts and never speaks.
// Whatever the server does, the terminal gets its answer, and within the time-outs the
// case meets (shrunk to a second each).
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <sstream>

#include "dockterm_line.h"
#include "ipserver/packet.h"
#include "ipserver/peer.h"
#include "support/ftp_server.h"
#include "support/listen.h"
#include "support/web_server.h"

using namespace std::chrono_literals;
using namespace testing_support;
using IpPacket = ip_test::Packet;
using ip_test::ScriptedPeer;

namespace {

using Clock = std::chrono::steady_clock;

// Every time-out of the three clients in these runs.
constexpr int kWaitMs = 1000;
// A loaded machine, the program's reply pauses and dockterm's own start and reply gap may
// take this much longer than the waits a case sits through.
constexpr int kSlackMs = 10000;

// One terminal command and the reply it must get: its status and its text.
struct Step {
  std::string command;
  char status;
  std::string text;
};

class HostileVerb : public DocktermLine {
 protected:
  void SetUp() override {
    DocktermLine::SetUp();
    ::mkdir((home_ / "work").c_str(), 0755);
    WriteFile(home_ / "work/up.txt", "relayed bytes");
    // Far more than the socket buffers of both ends hold. Sparse: no disk is used.
    WriteFile(home_ / "work/big.bin", "");
    ASSERT_EQ(::truncate((home_ / "work/big.bin").c_str(), 16 << 20), 0);
    const std::string t = std::to_string(kWaitMs);
    timings_ = "call.read=1000,ftp.reply_byte=" + t + ",ftp.data=" + t + ",ftp.accept=" + t +
               ",ftp.send=" + t + ",ip.reply=" + t + ",ip.stream_result=" + t +
               ",ip.stream_receive=" + t + ",ip.send=" + t + ",http.receive=" + t +
               ",http.send=" + t + ",http.step_pause=1";
    Start("workdir=" + home_ / "work/\r\nlogfile=append\r\nftpdataport=" +
          std::to_string(FreeTcpPort()) + "\r\n");
  }

  // The steps as one dockterm script, each reply checked; how long it all took.
  long Run(const std::vector<Step>& steps) {
    std::string script;
    for (const Step& s : steps) script += s.command + "\n";
    const std::string path = home_ / "script.txt";
    WriteFile(path, script);
    std::string out;
    const auto start = Clock::now();
    EXPECT_GE(Dockterm({"--script", path}, &out), 0) << "dockterm ended by itself\n" << out;
    const long ms = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
    std::vector<std::string> replies;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
      if (line.rfind("reply ", 0) == 0) replies.push_back(line);
    EXPECT_EQ(replies.size(), steps.size()) << out;
    for (size_t i = 0; i < steps.size() && i < replies.size(); ++i) {
      const std::string want = std::string("reply STX status=") + steps[i].status + " text=\"" +
                               steps[i].text + "\" checksum=ok";
      EXPECT_EQ(replies[i], want) << steps[i].command;
    }
    return ms;
  }
  // Runs a case: the steps against the server, and the time within the bounds of its waits.
  void Case(const char* name, const std::vector<Step>& steps, int waits) {
    SCOPED_TRACE(name);
    const long ms = Run(steps);
    RecordProperty(name, std::to_string(ms) + " ms");
    EXPECT_GE(ms, waits * kWaitMs) << "each time-out was waited out";
    EXPECT_LT(ms, waits * kWaitMs + kSlackMs) << "and nothing waited longer";
  }
};

struct FtpCase {
  const char* name;
  std::vector<std::string> server;  // options of the test FTP server
  std::vector<Step> steps;          // after the OPEN; "{PORT}" is the server's port
  int waits;
};

TEST_F(HostileVerb, Ftp) {
  const FtpCase cases[] = {
      {"a store that the server never reads",
       {"--stor-stall"},
       {{"FTP,SEND,big.bin", '1', "FTP SEND FAILED:-135"}},
       1},
      {"a retrieve that stalls",
       {"--stall-after", "1000"},
       {{"FTP,RECV,got.bin,remote.bin", '1', "FTP RECV FAILED:-133"}},
       1},
      {"a retrieve cut off, data and control",
       {"--close-after", "1000"},
       {{"FTP,RECV,got.bin,remote.bin", '1', "FTP RECV FAILED:-133"}},
       0},
      {"a command never answered",
       {"--silent", "CWD"},
       {{"FTP,CWD,sub", '1', "FTP CHG DIR FAILED:-132"}},
       1},
      {"a reply that never ends",
       {"--half-reply", "CWD:250"},
       {{"FTP,CWD,sub", '1', "FTP CHG DIR FAILED:-132"}},
       1},
      {"closed on a command",
       {"--hangup", "CWD"},
       {{"FTP,CWD,sub", '1', "FTP CHG DIR FAILED:-132"}},
       0},
  };
  for (const FtpCase& c : cases) {
    FtpServer server(c.server);
    WriteFile(server.root() + "remote.bin", Pattern(5000));
    std::vector<Step> steps = {{"FTP,OPEN,127.0.0.1,dock,dock,1," + std::to_string(server.port()),
                                '0', "FTP OPEN SUCCESSFUL ^"}};
    steps.insert(steps.end(), c.steps.begin(), c.steps.end());
    Case(c.name, steps, c.waits);
    // The connection ends; the call goes on. What the QUIT reply says depends on the case.
    std::string out;
    Dockterm({"FTP,CLOSE"}, &out);
    EXPECT_NE(out.find("reply STX status=0"), std::string::npos) << out;
    EXPECT_FALSE(Exists(home_ / "work/got.bin")) << "no partial file";
  }
  // Greetings without end, and none at all from a port that accepts and never speaks.
  FtpServer endless({"--endless-greeting"});
  Case("greeting lines without end",
       {{"FTP,OPEN,127.0.0.1,dock,dock,1," + std::to_string(endless.port()), '1',
         "FTP OPEN FAILED:-4"}},
       0);
  int port = 0;
  base::UniqueFd mute = ListenLoopback(&port);
  Case("a server that never greets",
       {{"FTP,OPEN,127.0.0.1,dock,dock,1," + std::to_string(port), '1', "FTP OPEN FAILED:-4"}},
       1);
}

struct WebCase {
  const char* name;
  std::vector<std::string> server;  // options of the test web server
  std::string command;              // after "WEB,127.0.0.1,PORT,,"
  std::string reply;
  int waits;
  std::string got;  // what work/got.txt holds afterwards ("": none)
};

TEST_F(HostileVerb, Web) {
  const std::string file = Pattern(1000);
  const WebCase cases[] = {
      {"an upload body that the server never reads", {"--body-unread"}, "SEND,big.bin",
       "WEB RETURN: 71", 1, ""},
      {"closed after the upload's first step", {"--close-after-open"}, "SEND,big.bin",
       "WEB RETURN: 71", 0, ""},
      {"no response", {"--stall", "60000"}, "RECV,got.txt,f.txt", "WEB RETURN: 99", 1, ""},
      {"header lines without end", {"--endless-head"}, "RECV,got.txt,f.txt", "WEB RETURN: 99",
       0, ""},
      {"a Content-Length smaller than the body", {"--content-length", "5"},
       "RECV,got.txt,f.txt", "WEB RETURN: 0", 0, file.substr(0, 5)},
      {"a Content-Length larger than the body", {"--content-length", "99999"},
       "RECV,got.txt,f.txt", "WEB RETURN: 97", 0, ""},
      {"a counted body that stops coming", {"--stall-body", "100"}, "RECV,got.txt,f.txt",
       "WEB RETURN: 97", 1, ""},
      {"a body without a length that stops coming", {"--no-content-length", "--stall-body", "100"},
       "RECV,got.txt,f.txt", "WEB RETURN: 97", 1, ""},
  };
  for (const WebCase& c : cases) {
    WebServer server(c.server);
    WriteFile(server.root() + "f.txt", file);
    ::unlink((home_ / "work/got.txt").c_str());
    const std::string reply = c.reply;
    Case(c.name,
         {{"WEB,127.0.0.1," + std::to_string(server.port()) + ",," + c.command,
           reply == "WEB RETURN: 0" ? '0' : '1', reply}},
         c.waits);
    if (c.got.empty()) {
      EXPECT_FALSE(Exists(home_ / "work/got.txt")) << c.name << ": no partial file";
    } else {
      const std::string got = ReadFile(home_ / "work/got.txt");
      EXPECT_TRUE(got == c.got) << c.name << ": " << got.size() << " bytes";
    }
  }
}

// The log-in and a port command answered as a plain server does.
IpPacket LogIn(ScriptedPeer& s, int* command) {
  *command = s.AcceptCommand();
  IpPacket p;
  if (*command >= 0 && s.Read(*command, &p)) s.Reply(*command, p.sequence, "000");
  return p;
}

struct IpCase {
  const char* name;
  ScriptedPeer::Script server;
  std::vector<Step> steps;  // after "IPCOMM,OPEN,127.0.0.1,PORT,dock" (when open is set)
  bool open;                // the OPEN is the first step and must succeed
  int waits;
};

TEST_F(HostileVerb, Ipcomm) {
  const std::string file = Pattern(1000);
  // A download's first steps in stream mode: the capability, the open with the announced
  // size, the notice, the "521".
  auto stream_download = [](ScriptedPeer& s, const ScriptedPeer::Connections& c) {
    IpPacket p;
    if (!s.Answer(c.data, "000V1") || !s.Read(c.data, &p)) return false;
    s.Reply(c.data, p.sequence, "0001000");
    return s.Read(c.command, &p) && s.Read(c.data, &p);
  };
  const IpCase cases[] = {
      {"a stream upload that the server never reads",
       [](ScriptedPeer& s) {
         const auto c = s.LoginAndPort(4096);
         IpPacket p;
         if (c.data < 0 || !s.Answer(c.data, "000V2") || !s.Answer(c.data, "000")) return;
         s.HoldUnread();
       },
       {{"IPCOMM,SEND,big.bin", '1', "IP SEND FAILED:-1"}}, true, 2},
      {"a stream download that stops coming",
       [&](ScriptedPeer& s) {
         const auto c = s.LoginAndPort();
         if (c.data < 0 || !stream_download(s, c)) return;
         s.Send(c.data, file.substr(0, 300));
         s.WaitForClose(c.data);
       },
       {{"IPCOMM,RECV,got.txt,F", '1', "IP RECV FAILED:-102"}}, true, 1},
      {"a stream download that never ends",
       [&](ScriptedPeer& s) {
         const auto c = s.LoginAndPort();
         if (c.data < 0 || !stream_download(s, c)) return;
         s.Send(c.data, file);
         s.SendForever(c.data, std::string(65536, 'j'));
       },
       {{"IPCOMM,RECV,got.txt,F", '0', "IP RECV SUCCESSFUL"}}, true, 0},
      {"closed after the final reply",
       [](ScriptedPeer& s) {
         int command = -1;
         LogIn(s, &command);
         IpPacket p;
         if (s.Read(command, &p)) s.Reply(command, p.sequence, "000");
         s.Close(command);
       },
       {{"IPCOMM,CWD,a", '0', "IP CHG DIR SUCCESSFUL"},
        {"IPCOMM,CWD,b", '1', "IP CHG DIR FAILED:-9"}},
       true, 0},
      {"wrong sequence bytes",
       [](ScriptedPeer& s) {
         const int command = s.AcceptCommand();
         IpPacket p;
         if (!s.Read(command, &p)) return;
         const std::string stale = ipserver::EncodePacket(
             static_cast<unsigned char>(p.sequence + 3), "000", 3);
         s.SendForever(command, stale);
       },
       {}, false, 0},
      {"a length field longer than the reply",
       [](ScriptedPeer& s) {
         const int command = s.AcceptCommand();
         IpPacket p;
         if (!s.Read(command, &p)) return;
         s.Send(command, std::string("0100") + static_cast<char>(p.sequence) + "000");
         s.WaitForClose(command);
       },
       {}, false, 1},
      {"bytes without end",
       [](ScriptedPeer& s) {
         const int command = s.AcceptCommand();
         IpPacket p;
         if (s.Read(command, &p)) s.SendForever(command, std::string(65536, '7'));
       },
       {}, false, 0},
  };
  const char* open_failed[] = {"IP OPEN FAILED:-11", "IP OPEN FAILED:-7", "IP OPEN FAILED:-7"};
  size_t failed_opens = 0;
  for (const IpCase& c : cases) {
    ScriptedPeer peer(c.server);
    const std::string open = "IPCOMM,OPEN,127.0.0.1," + peer.port() + ",dock";
    std::vector<Step> steps;
    if (c.open)
      steps.push_back({open, '0', "IP OPEN SUCCESSFUL ^"});
    else
      steps.push_back({open, '1', open_failed[failed_opens++]});
    steps.insert(steps.end(), c.steps.begin(), c.steps.end());
    ::unlink((home_ / "work/got.txt").c_str());
    Case(c.name, steps, c.waits);
    std::string out;
    Dockterm({"IPCOMM,CLOSE"}, &out);
    EXPECT_NE(out.find("reply STX status=0"), std::string::npos) << out;
    peer.Finish();
    if (std::string(c.name) == "a stream download that never ends") {
      EXPECT_TRUE(ReadFile(home_ / "work/got.txt") == file) << "exactly the announced bytes";
    } else {
      EXPECT_FALSE(Exists(home_ / "work/got.txt")) << c.name << ": no partial file";
    }
  }
}

}  // namespace
