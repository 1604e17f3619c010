// The terminal's WEB verb through the real program, against the test web server on loopback:
// the sub-commands with their defaults and path modes, the requests as the server received
// them, names that must not change a request, and a numbered line's listing. Against a
// scripted server that trickles: the bounds that end an exchange, and SIGTERM during one.
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <memory>

#include "http/http_peer.h"
#include "line_fixture.h"
#include "support/web_server.h"
#include "web_cases.h"

using namespace std::chrono_literals;
using namespace testing_support;
using http_test::HttpPeer;
using http_test::Response;

namespace {

class WebVerb : public LineTest {
 protected:
  // receive_ms: the program's time for each receive from the server.
  void StartWith(std::vector<std::string> server_options = {},
                 const std::vector<std::string>& args = {}, int receive_ms = 5000) {
    server_ = std::make_unique<WebServer>(server_options);
    ::mkdir((home_ / "work").c_str(), 0755);
    WriteFile(home_ / "work/up.txt", "relayed bytes");
    timings_ = "call.read=1000,http.step_pause=1,http.receive=" + std::to_string(receive_ms);
    Start("workdir=" + home_ / "work/\r\niphost=127.0.0.1\r\nipport=" +
              std::to_string(server_->port()) + "\r\nipuser=dock\r\nlogfile=append\r\n",
          args);
  }
  std::unique_ptr<WebServer> server_;
};

TEST_F(WebVerb, SubCommandsAndReplies) {
  StartWith();
  std::vector<WebCase> cases = WebSubCommandCases();
  cases.push_back({"WEB,,,,LIST", Reply('1', "INVALID COMMAND")});
  cases.push_back({"WEB,127.0.0.1,1,,RECV,x.txt", Reply('1', "WEB RETURN: 99")});
  for (const auto& c : cases) EXPECT_EQ(Ask(c.body, 600, 15s), c.reply) << c.body;
  EXPECT_EQ(ReadFile(home_ / "work/back.txt"), "relayed bytes");
  EXPECT_EQ(ReadFile(server_->root() + "copy.txt"), "relayed bytesrelayed bytes");
  EXPECT_FALSE(Exists(server_->root() + "up.txt"));
  EXPECT_NE(ReadFile(home_ / "work/list.txt").find(" up.txt\n"), std::string::npos);
  EXPECT_FALSE(Exists(home_ / "work/gone.txt"));
  EXPECT_TRUE(server_->WaitForEvent("exec report with parameters [today]", 5s)) << server_->Events();
  const std::vector<std::string> requests = server_->Requests();
  ASSERT_GE(requests.size(), 3u);
  EXPECT_EQ(requests[2], "GET /file=up.txt&userid=dock HTTP/1.1\r\nHost: 127.0.0.1 \r\n"
                         "User-Agent: vrq 1.00 \r\nKRV-CMD: 1 \r\n\r\n");
  EXPECT_TRUE(SeeOutput("WEB RECV back.txt up.txt")) << "the normal-mode log line";
}

TEST_F(WebVerb, NamesCannotChangeTheRequest) {
  StartWith();
  WriteFile(server_->root() + "a b&c#d.txt", "odd name");
  EXPECT_EQ(Ask("WEB,,,,RECV,odd.txt,a b&c#d.txt", 600, 15s), Reply('0', "WEB RETURN: 0"));
  EXPECT_EQ(ReadFile(home_ / "work/odd.txt"), "odd name");
  EXPECT_EQ(Ask("WEB,,,,DELETE,x.txt&userid=root", 600, 15s), Reply('1', "WEB RETURN: 3"));
  const std::vector<std::string> requests = server_->Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].substr(0, requests[0].find("\r\n")),
            "GET /file=a%20b%26c%23d.txt&userid=dock HTTP/1.1");
  EXPECT_EQ(requests[1].substr(0, requests[1].find("\r\n")),
            "POST /delete=x.txt%26userid=root&userid=dock HTTP/1.1");
}

// Names and the user id arrive as the terminal sent them: the server finds the files.
TEST_F(WebVerb, NamesAndUserArriveAsSent) {
  StartWith();
  WriteFile(server_->root() + "DATA$1.DAT", "dollar");
  const struct {
    std::string body, request_line;
  } cases[] = {
      {"WEB,,,dock@site,RECV,got.dat,DATA$1.DAT",
       "GET /file=DATA$1.DAT&userid=dock@site HTTP/1.1"},
      {"WEB,,,,COPY,DATA$1.DAT,(a)+b=c.txt",
       "POST /copy=DATA$1.DAT&target=(a)+b=c.txt&userid=dock HTTP/1.1"},
      {"WEB,,,,LOAD,C:\\APPS\\RUN.EXE", "POST /exec=C:\\APPS\\RUN.EXE&userid=dock HTTP/1.1"},
  };
  for (const auto& c : cases) EXPECT_EQ(Ask(c.body, 600, 15s), Reply('0', "WEB RETURN: 0")) << c.body;
  EXPECT_EQ(ReadFile(home_ / "work/got.dat"), "dollar");
  EXPECT_EQ(ReadFile(server_->root() + "(a)+b=c.txt"), "dollar");
  EXPECT_TRUE(server_->WaitForEvent("exec C:\\APPS\\RUN.EXE without parameters", 5s))
      << server_->Events();
  const std::vector<std::string> requests = server_->Requests();
  ASSERT_EQ(requests.size(), std::size(cases));
  for (size_t i = 0; i < requests.size(); ++i)
    EXPECT_EQ(requests[i].substr(0, requests[i].find("\r\n")), cases[i].request_line);
}

// An empty file and an empty listing from a server that keeps its connection open after the
// answer: "Content-Length: 0" is the whole body, so the reply comes at once and the earlier
// local file is replaced by an empty one. The program waits its full time for each receive.
TEST_F(WebVerb, EmptyDownloadsAnswerAtOnce) {
  StartWith({"--keep-open"}, {}, 30000);
  WriteFile(home_ / "work/list.txt", "earlier");
  WriteFile(home_ / "work/got.txt", "earlier");
  const struct {
    std::string body, local;
  } cases[] = {{"WEB,,,,DIR,list.txt,.", "list.txt"}, {"WEB,,,,RECV,got.txt,empty.dat", "got.txt"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // The listing is taken of the empty root; the empty file is there for the fetch.
    if (c.local == "got.txt") WriteFile(server_->root() + "empty.dat", "");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Ask(c.body, 600, 20s), Reply('0', "WEB RETURN: 0"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s) << "well under the 30 s receive";
    EXPECT_TRUE(Exists(home_ / ("work/" + c.local)));
    EXPECT_EQ(ReadFile(home_ / ("work/" + c.local)), "");
  }
}

// A Return-Code that is not a number is no verdict: the terminal is told 99 for a verdict
// request, an upload and a download, never success.
TEST_F(WebVerb, ReturnCodeThatIsNoNumber) {
  StartWith();
  for (const std::string value : {"abc", "", "0abc"}) {
    WebServer odd({"--return-code", value});
    const std::string to = "WEB,127.0.0.1," + std::to_string(odd.port()) + ",,";
    const std::string cases[] = {"DELETE,x.txt", "SEND,up.txt", "RECV,back.txt,x.txt"};
    for (const std::string& c : cases)
      EXPECT_EQ(Ask(to + c, 600, 15s), Reply('1', "WEB RETURN: 99")) << "[" << value << "] " << c;
    EXPECT_FALSE(Exists(home_ / "work/back.txt"));
  }
}

TEST_F(WebVerb, NumberedLineListing) {
  StartWith({}, {"-Z2"});
  EXPECT_EQ(Ask("WEB,,,,DIR,list,.", 600, 15s), Reply('0', "WEB RETURN: 0"));
  // With -Z2 the name list from the command is extended to listZDIR3, whose final digit is one
  // above the number given.
  EXPECT_TRUE(Exists(home_ / "work/listZDIR3"));
}

// Scripts of servers that trickle or stall, each after the request head. A trickle sends a
// byte every 100 ms, far inside the 30 s of each receive.
const std::string kSlowHead = Response({"Content-Length: 1000", "Return-Code: 0",
                                        "X-Filler: " + std::string(1000, 'f')});

HttpPeer::Script Answering(std::function<void(HttpPeer&, int)> rest) {
  return [rest](HttpPeer& s) {
    const int c = s.Accept(15000);
    if (c < 0 || s.ReadHead(c).empty()) return;
    rest(s, c);
  };
}

void HeadAtATrickle(HttpPeer& s, int c) { s.Trickle(c, kSlowHead, 100); }
void BodyAtATrickle(HttpPeer& s, int c) {
  s.Send(c, Response({"Content-Length: 1000", "Return-Code: 0"}) + "first");
  s.Trickle(c, std::string(1000, 'b'), 100);
}
void NeverAnswers(HttpPeer& s, int c) { s.WaitForClose(c, 60000); }
// An upload's first step answered and its body's head read; then rest.
std::function<void(HttpPeer&, int)> Accepting(std::function<void(HttpPeer&, int)> rest) {
  return [rest](HttpPeer& s, int c) {
    if (!s.Send(c, Response({"Return-Code: 0"})) || s.ReadHead(c).empty()) return;
    rest(s, c);
  };
}
void TakesTheBodySlowly(HttpPeer& s, int c) { s.ReadSlowly(c, 256, 100); }
void StopsReading(HttpPeer& s, int) { s.HoldUnread(60000); }

// The WEB verb against one scripted server a case; the work directory holds the earlier
// got.txt and a big upload file.
class WebStall : public LineTest {
 protected:
  void SetUp() override {
    ::mkdir((home_ / "work").c_str(), 0755);
    // Far more than the socket buffers of both ends hold. Sparse: no disk is used.
    WriteFile(home_ / "work/big.bin", "");
    ASSERT_EQ(::truncate((home_ / "work/big.bin").c_str(), 16 << 20), 0);
    WriteFile(home_ / "work/got.txt", "earlier");
  }
  void StartWith(const std::string& timings) {
    timings_ = "call.read=1000,http.step_pause=1" + timings;
    Start("workdir=" + home_ / "work/\r\nlogfile=append\r\n");
  }
  static std::string Command(const HttpPeer& peer, const std::string& rest) {
    return "WEB,127.0.0.1," + peer.port() + ",," + rest;
  }
  void ExpectEarlierFileKept() {
    EXPECT_EQ(ReadFile(home_ / "work/got.txt"), "earlier");
    EXPECT_EQ(EntryCount(home_ / "work"), 2u) << "no partial file is left";
  }
};

struct StallCase {
  const char* name;
  std::string command;  // after "WEB,127.0.0.1,PORT,,"
  std::function<void(HttpPeer&, int)> server;
  std::string reply;  // with bounds shrunk
  size_t heads;       // request heads the server has read while it stalls
};

const StallCase kStalls[] = {
    {"the response head at a trickle", "RECV,got.txt,f.txt", HeadAtATrickle, "WEB RETURN: 99",
     1},
    {"the body at a trickle", "RECV,got.txt,f.txt", BodyAtATrickle, "WEB RETURN: 97", 1},
    {"the upload's first response at a trickle", "SEND,big.bin", HeadAtATrickle,
     "WEB RETURN: 101", 1},
    {"the upload body taken at a trickle", "SEND,big.bin", Accepting(TakesTheBodySlowly),
     "WEB RETURN: 71", 2},
    {"a server that never answers", "RECV,got.txt,f.txt", NeverAnswers, "", 1},
    {"an upload to a server that stops reading", "SEND,big.bin", Accepting(StopsReading), "",
     2},
};

// Each receive and send waits its 30 s; a header block must complete within 1.5 s here, and
// a body move at least 4 MiB in each 1.5 s. The terminal gets the step's failure within the
// bound and a margin (the per-wait times alone would take 30 s and more).
TEST_F(WebStall, TricklesEndWithinTheBounds) {
  StartWith(",http.head_total=1500,http.floor_window=1500,http.floor_bytes=4194304");
  for (const StallCase& c : kStalls) {
    if (c.reply.empty()) continue;  // only a stop or the per-wait time ends these
    SCOPED_TRACE(c.name);
    HttpPeer peer(Answering(c.server), 4096);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Ask(Command(peer, c.command), 600, 20s), Reply('1', c.reply));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, 1500ms + 6s);
    RecordProperty(c.name, std::to_string(took / 1ms) + " ms");
    peer.Finish();
    ExpectEarlierFileKept();
  }
}

void PrintTo(const StallCase& c, std::ostream* os) { *os << c.name; }

class WebStallStopped : public WebStall, public ::testing::WithParamInterface<StallCase> {};

// Every bound at its default: SIGTERM ends the exchange, and the program, within 2 s (asserted
// with a loaded machine's margin), the earlier file kept and no partial file left.
TEST_P(WebStallStopped, SigtermEndsTheProgram) {
  const StallCase& c = GetParam();
  StartWith("");
  HttpPeer peer(Answering(c.server), 4096);
  line_.Write(Packet(Command(peer, c.command)));
  ASSERT_TRUE(peer.WaitForHeads(c.heads)) << Output();
  const auto start = std::chrono::steady_clock::now();
  child_->Signal(SIGTERM);
  EXPECT_EQ(child_->Wait(10s), 0) << Output();
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(took, 10s);
  RecordProperty("ended after", std::to_string(took / 1ms) + " ms");
  peer.Finish();
  ExpectEarlierFileKept();
}

INSTANTIATE_TEST_SUITE_P(Stalls, WebStallStopped, ::testing::ValuesIn(kStalls),
                         [](const ::testing::TestParamInfo<StallCase>& info) {
                           return "Case" + std::to_string(info.index);
                         });

}  // namespace
