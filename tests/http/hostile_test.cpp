// The HTTP command client against a scripted web server that misbehaves at every step: no
// response, header lines without end, a Content-Length that lies either way, bodies that stop
// coming or never end, an upload body that is never read, and closes between and inside the
// responses. Each case must end with its result within the time-outs it meets, keep the
// earlier file unless the download was whole, and a long run of them must leave the
// process's memory as it was.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <functional>

#include "http/client.h"
#include "http_peer.h"
#include "support/proc_stats.h"
#include "support/scripted_server.h"
#include "support/temp_dir.h"
#include "ui/memory_window.h"

using http_test::HttpPeer;
using http_test::Response;
using testing_support::Pattern;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

using Clock = std::chrono::steady_clock;

// Every time-out of the client in these tests: a receive, a send.
constexpr int kWaitMs = 400;
// A loaded machine may take this much longer than the waits a case sits through.
constexpr int kSlackMs = 5000;
constexpr int kSmallBuffer = 4096;

const std::string kStatus = "HTTP/1.1 200 OK\r\n";

struct HostileCase {
  const char* name;
  int code;            // the operation: 2 fetch, 4 upload, 7 delete
  bool big;            // the upload is the 16 MiB file (else 12 bytes)
  HttpPeer::Script server;
  int receive_buffer;  // of the server's connection (0: the system's)
  int result;
  std::string content;  // what the local file of a fetch holds afterwards
  int waits;            // how many of the client's time-outs the case sits through
};

// The request head read, then the response bytes; then the connection is closed, or held
// open and read until the client closes it.
HttpPeer::Script Answers(const std::string& bytes, bool close) {
  return [bytes, close](HttpPeer& s) {
    const int c = s.Accept();
    if (c < 0 || s.ReadHead(c).empty()) return;
    s.Send(c, bytes);
    if (close)
      s.Close(c);
    else
      s.WaitForClose(c);
  };
}

// The request head read, then first, then again without end until the client goes away.
HttpPeer::Script AnswersForever(const std::string& first, const std::string& again) {
  return [first, again](HttpPeer& s) {
    const int c = s.Accept();
    if (c < 0 || s.ReadHead(c).empty()) return;
    s.Send(c, first);
    s.SendForever(c, again);
  };
}

// An upload's first step answered with Return-Code 0, the body's head read; then the rest.
HttpPeer::Script Upload(std::function<void(HttpPeer&, int conn)> rest) {
  return [rest](HttpPeer& s) {
    const int c = s.Accept();
    if (c < 0 || s.ReadHead(c).empty()) return;
    s.Send(c, Response({"Return-Code: 0"}));
    if (s.ReadHead(c).empty()) return;
    rest(s, c);
  };
}

std::string Repeated(const std::string& line, int times) {
  std::string all;
  for (int i = 0; i < times; ++i) all += line;
  return all;
}

std::vector<HostileCase> Cases() {
  const std::string body = Pattern(1000);
  std::string long_head = kStatus;
  for (int i = 0; i < 20; ++i) long_head += "X-Filler-" + std::to_string(i) + ": " + std::string(1000, 'f') + "\r\n";
  long_head += "X-Long: " + std::string(5000, 'l') + "\r\n";
  long_head += "Content-Length: 1000\r\nReturn-Code: 0\r\n\r\n";
  const std::string junk_lines = Repeated("X-Junk: 1\r\n", 400);
  const std::string earlier = "the earlier file";
  const std::string small_body = "small upload";

  return {
      // --- a fetch: the response head
      {"fetch: closed after the connect", 2, false, Answers("", true), 0,
       http::kNoConnection, earlier, 0},
      {"fetch: no response", 2, false, Answers("", false), 0, http::kNoConnection, earlier, 1},
      {"fetch: a header line without end", 2, false,
       AnswersForever(kStatus, std::string(4096, 'x')), 0, http::kNoConnection, earlier, 0},
      {"fetch: header lines without end", 2, false, AnswersForever(kStatus, junk_lines), 0,
       http::kNoConnection, earlier, 0},
      {"fetch: headers larger than any buffer", 2, false, Answers(long_head + body, true), 0, 0,
       body, 0},
      {"fetch: the head stops inside a line", 2, false,
       Answers(kStatus + "Content-Le", false), 0, http::kNoConnection, earlier, 1},
      // --- a fetch: the body
      {"fetch: Content-Length larger than the body, then silence", 2, false,
       Answers(Response({"Content-Length: 1000", "Return-Code: 0"}) + body.substr(0, 600), false),
       0, http::kBodyCut, earlier, 1},
      {"fetch: Content-Length smaller than the body", 2, false,
       Answers(Response({"Content-Length: 600", "Return-Code: 0"}) + body, true), 0, 0,
       body.substr(0, 600), 0},
      {"fetch: a counted body that never ends", 2, false,
       AnswersForever(Response({"Content-Length: 1000", "Return-Code: 0"}) + body,
                      std::string(65536, 'j')),
       0, 0, body, 0},
      {"fetch: Content-Length past any file, then a close", 2, false,
       Answers(Response({"Content-Length: 99999999999", "Return-Code: 0"}) + body, true), 0,
       http::kBodyCut, earlier, 0},
      {"fetch: a negative Content-Length: the body runs to the close", 2, false,
       Answers(Response({"Content-Length: -5", "Return-Code: 0"}) + body, true), 0, 0, body, 0},
      {"fetch: a body without a length that stops coming", 2, false,
       Answers(Response({"Return-Code: 0"}) + body.substr(0, 500), false), 0, http::kBodyCut,
       earlier, 1},
      // --- an upload
      {"upload: the first response never comes", 4, false, Answers("", false), 0,
       http::kUploadNoResponse, "", 1},
      {"upload: the first response's headers without end", 4, false,
       AnswersForever(kStatus + "Return-Code: 0\r\n", junk_lines), 0, http::kUploadNoResponse,
       "", 0},
      {"upload: closed after the first response", 4, true,
       Answers(Response({"Return-Code: 0"}), true), 0, http::kBodyShort, "", 0},
      {"upload: the body is never read", 4, true,
       Upload([](HttpPeer& s, int) { s.HoldUnread(); }), kSmallBuffer,
       http::kBodyShort, "", 1},
      {"upload: part of the body read, then closed", 4, true,
       Upload([](HttpPeer& s, int c) {
         s.ReadBytes(c, 100000);
         s.Close(c);
       }),
       0, http::kBodyShort, "", 0},
      {"upload: the final response never comes", 4, false,
       Upload([small_body](HttpPeer& s, int c) {
         s.ReadBytes(c, small_body.size());
         s.WaitForClose(c);
       }),
       0, http::kUploadNoResponse, "", 1},
      {"upload: the final response cut off by a close", 4, false,
       Upload([small_body](HttpPeer& s, int c) {
         s.ReadBytes(c, small_body.size());
         s.Send(c, kStatus + "Return-Co");
         s.Close(c);
       }),
       0, http::kUploadNoResponse, "", 0},
      {"upload: the final response's headers without end", 4, false,
       Upload([small_body, junk_lines](HttpPeer& s, int c) {
         s.ReadBytes(c, small_body.size());
         s.Send(c, kStatus + "Return-Code: 0\r\n");
         s.SendForever(c, junk_lines);
       }),
       0, http::kUploadNoResponse, "", 0},
      // --- a verdict: the Return-Code header is the answer, whatever follows it
      {"delete: closed after the connect", 7, false, Answers("", true), 0, http::kNoReturnCode,
       "", 0},
      {"delete: no verdict ever comes", 7, false, Answers("", false), 0, http::kNoReturnCode, "",
       1},
      {"delete: header lines without end", 7, false, AnswersForever(kStatus, junk_lines), 0,
       http::kNoReturnCode, "", 0},
      {"delete: closed right after the verdict header", 7, false,
       Answers(kStatus + "Return-Code: 0\r\n", true), 0, 0, "", 0},
  };
}

class HttpHostile : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::SetMainWindow(&window_);
    timings_.receive_ms = kWaitMs;
    timings_.send_ms = kWaitMs;
    timings_.step_pause_ms = 1;
    WriteFile(dir_ / "small.dat", "small upload");
    // Far more than the socket buffers of both ends hold. Sparse: no disk is used.
    WriteFile(dir_ / "big.dat", "");
    EXPECT_EQ(::truncate((dir_ / "big.dat").c_str(), 16 << 20), 0);
  }
  void TearDown() override { ui::SetMainWindow(nullptr); }
  int Run(const HostileCase& c, const HttpPeer& peer) {
    std::string local = c.code == 2   ? dir_ / "got.dat"
                        : c.code == 4 ? dir_ / (c.big ? "big.dat" : "small.dat")
                                      : std::string("old.dat");
    std::string remote = "f.dat", reply;
    http::HttpClient client(timings_);
    return http::HttpCommand(client, false, c.code, "127.0.0.1", peer.port(), "dock", local,
                             &remote, &reply);
  }
  http::HttpTimings timings_;
  ui::MemoryWindow window_;
  TempDir dir_;
};

TEST_F(HttpHostile, EveryStepOfEveryExchange) {
  for (const HostileCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    WriteFile(dir_ / "got.dat", "the earlier file");
    HttpPeer peer(c.server, c.receive_buffer);
    const auto start = Clock::now();
    EXPECT_EQ(Run(c, peer), c.result);
    const long ms = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
    peer.Finish();
    RecordProperty(c.name, std::to_string(ms) + " ms");
    testing_support::ExpectTimeOutsWaitedOut(ms, c.waits, kWaitMs, kSlackMs);
    if (c.code == 2) {
      EXPECT_TRUE(ReadFile(dir_ / "got.dat") == c.content);
    }
    EXPECT_FALSE(window_.Progress().shown) << "the progress display has ended";
    EXPECT_EQ(testing_support::EntryCount(dir_.path()), 3u) << "no partial file is left";
  }
}

// Two hundred hostile exchanges in a row, of the kinds that end without a time-out: the
// resident size afterwards is what it was after the first few, within a wide margin, and
// every descriptor and thread they used is gone again.
TEST_F(HttpHostile, ManyHostileExchangesLeaveNoMemoryBehind) {
  std::vector<HostileCase> quick;
  for (HostileCase& c : Cases())
    if (c.waits == 0) quick.push_back(std::move(c));
  ASSERT_GE(quick.size(), 8u);
  testing_support::ExpectExchangesLeaveNothingBehind(
      [&](int i) {
        const HostileCase& c = quick[static_cast<size_t>(i) % quick.size()];
        HttpPeer peer(c.server, c.receive_buffer);
        EXPECT_EQ(Run(c, peer), c.result) << c.name;
        peer.Finish();
      },
      static_cast<int>(quick.size()) * 2, 200);
}

}  // namespace
