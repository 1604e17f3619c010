// The HTTP command client in-process against a scripted web server: every request byte for
// byte, the argument errors, downloads kept whole or not at all, the two-step upload, the
// verdict requests, and values that must not change the request.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "base/unique_fd.h"

#include "http/client.h"
#include "http/request.h"
#include "http/response.h"
#include "http_peer.h"
#include "support/temp_dir.h"
#include "ui/memory_window.h"

using http_test::HttpPeer;
using http_test::Response;
using testing_support::Exists;
using testing_support::Pattern;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

class HttpClient : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::SetMainWindow(&window_);
    timings_.receive_ms = 3000;
    timings_.step_pause_ms = 1;
    timings_.lock_pause_ms = 10;
  }
  void TearDown() override { ui::SetMainWindow(nullptr); }
  // One command of a client with timings_.
  int Command(int code, const std::string& host, const std::string& port,
              const std::string& user, const std::string& local, std::string* remote,
              std::string* reply) {
    http::HttpClient client(timings_);
    return http::HttpCommand(client, false, code, host, port, user, local, remote, reply);
  }
  int Run(const HttpPeer& peer, int code, const std::string& local, std::string remote,
          std::string* reply, std::string* remote_after = nullptr) {
    const int rc = Command(code, "127.0.0.1", peer.port(), "dock", local, &remote, reply);
    if (remote_after) *remote_after = remote;
    return rc;
  }
  http::HttpTimings timings_;
  ui::MemoryWindow window_;
  TempDir dir_;
};

// Answers one request with the given response, then closes.
HttpPeer::Script AnswerOnce(const std::string& response) {
  // The response is captured by value: the script runs on the peer's thread after this function
  // has returned. Without a connection or a whole head nothing is sent.
  return [response](HttpPeer& s) {
    const int c = s.Accept();
    if (c < 0 || s.ReadHead(c).empty()) return;
    s.Send(c, response);
    s.Close(c);
  };
}

// The blank before each CR LF is part of what the client sends, so the comparisons fail without
// it.
const std::string kHead = "Host: 127.0.0.1 \r\nUser-Agent: vrq 1.00 \r\n";

// code, local and remote are what Run is given; head is the whole request head expected, up to and
// with its empty line.
struct VerdictCase {
  int code;
  std::string local, remote;
  std::string head;
};

TEST_F(HttpClient, VerdictRequestsByteForByte) {
  const VerdictCase cases[] = {
      {5, "a.txt", "b.txt", "POST /copy=a.txt&target=b.txt&userid=dock HTTP/1.1\r\n" + kHead +
                                "KRV-CMD: 5 \r\n\r\n"},
      {6, "a.txt", "b.txt", "POST /append=a.txt&target=b.txt&userid=dock HTTP/1.1\r\n" + kHead +
                                "KRV-CMD: 6 \r\n\r\n"},
      {7, "old.txt", "", "POST /delete=old.txt&userid=dock HTTP/1.1\r\n" + kHead +
                             "KRV-CMD: 7 \r\n\r\n"},
      {8, "run.exe", "", "POST /exec=run.exe&userid=dock HTTP/1.1\r\n" + kHead +
                             "KRV-CMD: 8 \r\n\r\n"},
      {8, "run.exe", "-x 1", "POST /exec=run.exe&userid=dock HTTP/1.1\r\n" + kHead +
                                 "Exec-Parms: -x 1 \r\nKRV-CMD: 8 \r\n\r\n"},
      // Names go out as they are but for the bytes that would change the request line.
      {5, "dir\\sub/f-1_a.txt", "a b&c#d?e%f",
       "POST /copy=dir\\sub/f-1_a.txt&target=a%20b%26c%23d%3Fe%25f&userid=dock HTTP/1.1\r\n" +
           kHead + "KRV-CMD: 5 \r\n\r\n"},
      {5, "DATA$1.DAT", "(a)+b=c.txt",
       "POST /copy=DATA$1.DAT&target=(a)+b=c.txt&userid=dock HTTP/1.1\r\n" + kHead +
           "KRV-CMD: 5 \r\n\r\n"},
      {8, "C:\\APPS\\RUN.EXE", "", "POST /exec=C:\\APPS\\RUN.EXE&userid=dock HTTP/1.1\r\n" +
                                     kHead + "KRV-CMD: 8 \r\n\r\n"},
  };
  for (const VerdictCase& c : cases) {
    SCOPED_TRACE(c.head.substr(0, 40));
    HttpPeer peer(AnswerOnce(Response({"Return-Code: 0"})));
    std::string reply;
    EXPECT_EQ(Run(peer, c.code, c.local, c.remote, &reply), 0);
    EXPECT_EQ(reply, "WEB RETURN: 0");
    peer.Finish();
    ASSERT_EQ(peer.Heads().size(), 1u);
    EXPECT_EQ(peer.Heads()[0], c.head);
  }
  // No Return-Code at all: 200.
  HttpPeer peer(AnswerOnce("HTTP/1.1 200 OK\r\n\r\n"));
  std::string reply;
  EXPECT_EQ(Run(peer, 7, "old.txt", "", &reply), http::kNoReturnCode);
  EXPECT_EQ(reply, "WEB RETURN: 200");
}

struct ArgumentCase {
  int code;
  std::string host, port, local, remote;
  int result;
};

TEST_F(HttpClient, ArgumentErrorsSendNothing) {
  const std::string file = dir_.path() + "/up.dat";
  WriteFile(file, "data");
  WriteFile(dir_.path() + "/empty.dat", "");
  // It waits long enough to see a connection that the cases below would have made.
  HttpPeer peer([](HttpPeer& s) { s.Accept(1000); });
  const ArgumentCase cases[] = {
      {2, "", peer.port(), "x", "y", http::kNoHost},
      {2, "127.0.0.1", "", "x", "y", http::kNoPort},
      {2, "127.0.0.1", peer.port(), "", "y", http::kNoLocalPath},
      {2, "127.0.0.1", peer.port(), "x", "", http::kNoRemoteName},
      {4, "127.0.0.1", peer.port(), dir_.path() + "/empty.dat", "y", http::kNoFileToSend},
      {33, "127.0.0.1", peer.port(), dir_.path() + "/absent.dat", "", http::kNoFileToSend},
      {2, "127.0.0.1", peer.port(), "x", "a\r\nX-Injected: 1", http::kControlByte},
      {5, "127.0.0.1", peer.port(), "a\nb", "c", http::kControlByte},
      {8, "127.0.0.1", peer.port(), "run", "-x\r\nX: 1", http::kControlByte},
  };
  for (const ArgumentCase& c : cases) {
    std::string remote = c.remote, reply;
    EXPECT_EQ(Command(c.code, c.host, c.port, "dock", c.local, &remote, &reply), c.result);
    EXPECT_EQ(reply, "ERROR: " + std::to_string(c.result));
  }
  peer.Finish();
  EXPECT_EQ(peer.connections(), 0);
  // A user id with a line break is refused too.
  std::string remote = "y", reply;
  EXPECT_EQ(Command(2, "127.0.0.1", "1", "dock\r\n", "x", &remote, &reply), http::kControlByte);
}

// content is either the body sent or the "earlier" text written before the run; a mixture of both
// would mean that the target was written in place.
struct DownloadCase {
  const char* name;
  std::string response;  // head and body as the server sends them, then it closes
  int result;
  std::string content;   // of the local file afterwards
};

TEST_F(HttpClient, Downloads) {
  const std::string body = Pattern(1000);
  // Without Content-Length the close ends the body, so "until close" succeeds, and its lower-case
  // header name must be recognised too. With a length of 1000, 600 bytes give kBodyCut and none at
  // all give kBodyMissing. A Return-Code other than 0 becomes the result even though a full body
  // follows.
  const DownloadCase cases[] = {
      {"counted", Response({"Content-Length: 1000", "Return-Code: 0"}) + body, 0, body},
      {"until close", Response({"return-code: 0"}) + body, 0, body},
      {"refused: no body read", Response({"Return-Code: 12", "Content-Length: 1000"}) + body, 12,
       "earlier"},
      {"cut short", Response({"Content-Length: 1000"}) + body.substr(0, 600), http::kBodyCut,
       "earlier"},
      {"no body", Response({"Content-Length: 1000"}), http::kBodyMissing, "earlier"},
      {"headers cut", "HTTP/1.1 200 OK\r\nContent-Le", http::kNoConnection, "earlier"},
  };
  const std::string local = dir_.path() + "/got.dat";
  for (const DownloadCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Written anew for each case, so that a body stored by the case before cannot pass for this
    // one's result.
    WriteFile(local, "earlier");
    HttpPeer peer(AnswerOnce(c.response));
    std::string reply;
    EXPECT_EQ(Run(peer, 2, local, "f.dat", &reply), c.result);
    EXPECT_EQ(reply, "WEB RETURN: " + std::to_string(c.result));
    EXPECT_EQ(ReadFile(local), c.content);
    peer.Finish();
    // The operation code and the KRV-CMD number differ: code 2 fetches a file with KRV-CMD 1, and
    // code 1 fetches a listing with KRV-CMD 2.
    EXPECT_EQ(peer.Heads()[0],
              "GET /file=f.dat&userid=dock HTTP/1.1\r\n" + kHead + "KRV-CMD: 1 \r\n\r\n");
  }
  // Counted after all the cases, failed ones included: got.dat must be the only entry.
  size_t entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir_.path())) entries += e.exists();
  EXPECT_EQ(entries, 1u) << "no partial file is left beside the target";
}

TEST_F(HttpClient, ListingWithoutNamesGoesToFtpdir) {
  const auto cwd = std::filesystem::current_path();
  // The listing is stored under the relative name ftpdir, so the working directory is moved to
  // keep it inside the temporary folder. It belongs to the whole process and is put back as soon
  // as the command returns.
  std::filesystem::current_path(dir_.path());
  HttpPeer peer(AnswerOnce(Response({"Return-Code: 0", "Content-Length: 5"}) + "a.txt"));
  std::string reply;
  EXPECT_EQ(Run(peer, 1, "", "", &reply), 0);
  std::filesystem::current_path(cwd);
  peer.Finish();
  EXPECT_EQ(peer.Heads()[0], "GET /dir=ftpdir&userid=dock HTTP/1.1\r\n" + kHead +
                                 "KRV-CMD: 2 \r\n\r\n");
  EXPECT_EQ(ReadFile(dir_.path() + "/ftpdir"), "a.txt");
}

TEST_F(HttpClient, DownloadThatTheDiskRefuses) {
  const std::string local = dir_.path() + "/got.dat";
  WriteFile(local, "earlier");
  HttpPeer peer(AnswerOnce(Response({"Content-Length: 100000", "Return-Code: 0"}) +
                           Pattern(100000)));
  // Files of this process may grow to 20000 bytes only; the write past that fails.
  ::signal(SIGXFSZ, SIG_IGN);
  // SIGXFSZ would end the process by default; once it is ignored, the write past the limit returns
  // an error that the client can report.
  rlimit old{};
  ::getrlimit(RLIMIT_FSIZE, &old);
  rlimit small = old;
  // Only the soft limit is lowered, because an unprivileged process can raise it again up to the
  // unchanged hard limit.
  small.rlim_cur = 20000;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  std::string reply;
  // The result is kept and checked after the limit is restored, since test output that goes to a
  // file would fall under the limit too.
  const int rc = Run(peer, 2, local, "f.dat", &reply);
  ::setrlimit(RLIMIT_FSIZE, &old);
  EXPECT_EQ(rc, http::kLocalWriteFailed);
  EXPECT_EQ(ReadFile(local), "earlier");
}

// "Content-Length: 0" is a whole body: the download ends at once with an empty file in place
// of the earlier one, though the server keeps its connection open as HTTP/1.1 allows. The
// receive time is long here, so a client that waits for the close cannot pass by luck.
TEST_F(HttpClient, StatedEmptyBodyIsCompleteAtOnce) {
  timings_ = {};
  timings_.receive_ms = 20000;
  const std::string local = dir_.path() + "/got.dat";
  const struct {
    int code;
    std::string length_line;
  } cases[] = {{2, "Content-Length: 0"}, {1, "content-length:0 "}, {2, "Content-Length: +0"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length_line);
    WriteFile(local, "earlier");
    HttpPeer peer([&](HttpPeer& s) {
      const int conn = s.Accept();
      if (conn < 0 || s.ReadHead(conn).empty()) return;
      s.Send(conn, Response({"Return-Code: 0", c.length_line}));
      s.WaitForClose(conn, 30000);
    });
    const auto start = std::chrono::steady_clock::now();
    std::string reply;
    EXPECT_EQ(Run(peer, c.code, local, "empty.dat", &reply), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(reply, "WEB RETURN: 0");
    EXPECT_TRUE(Exists(local));
    EXPECT_EQ(ReadFile(local), "");
  }
}

// A Return-Code is read as a whole number or not at all: one that is not a number makes the
// response unreadable (99) for every kind of request, and never passes for success.
TEST_F(HttpClient, ReturnCodeThatIsNoNumber) {
  const std::string up = dir_.path() + "/up.dat";
  WriteFile(up, "data");
  const std::string got = dir_.path() + "/got.dat";
  const struct {
    std::string value;
    int result;
  } values[] = {
      {"abc", 99}, {"", 99}, {"   ", 99}, {"0abc", 99}, {"0 1", 99}, {"--1", 99}, {"0x10", 99},
      {"4294967296", 99}, {"99999999999999999999", 99},
      // Numbers, with the blanks that belong to the header.
      {"12", 12}, {"  7 ", 7}, {"\t9\t", 9}, {"-3", -3}, {"+5", 5},
  };
  // Where the Return-Code line stands: the answer to a verdict request, to a download, to the
  // first step of an upload, to its body.
  enum Where { kVerdict, kDownload, kUploadOpen, kUploadBody };
  for (const Where where : {kVerdict, kDownload, kUploadOpen, kUploadBody}) {
    for (const auto& v : values) {
      SCOPED_TRACE("case " + std::to_string(where) + ", Return-Code:" + v.value);
      const std::string line = "Return-Code:" + v.value;
      HttpPeer peer([&](HttpPeer& s) {
        const int conn = s.Accept();
        if (conn < 0 || s.ReadHead(conn).empty()) return;
        if (where == kVerdict || where == kDownload) {
          s.Send(conn, Response({line, "Content-Length: 4"}) + "body");
        } else {
          s.Send(conn, Response({where == kUploadOpen ? line : "Return-Code: 0"}));
          if (s.ReadHead(conn).empty()) return;
          s.ReadBytes(conn, 4);
          s.Send(conn, Response({line}));
        }
        s.Close(conn);
      });
      WriteFile(got, "earlier");
      std::string reply;
      const int code = where == kVerdict ? 7 : where == kDownload ? 2 : 4;
      EXPECT_EQ(Run(peer, code, where == kDownload ? got : up, "R.DAT", &reply), v.result);
      EXPECT_EQ(reply, "WEB RETURN: " + std::to_string(v.result));
      EXPECT_EQ(ReadFile(got), "earlier") << "no body of a refused download is kept";
    }
  }
}

// first and last are passed to Response to build the two answers. open_line and body_line stop
// before " HTTP/1.1"; the test adds the header lines that are the same for each case.
struct UploadCase {
  const char* name;
  int code;
  std::string remote;
  std::vector<std::string> first;  // the first response's headers
  std::vector<std::string> last;   // the final response's headers
  int result;
  std::string reply;
  std::string open_line, body_line;  // the two request lines
  std::string remote_after;
};

TEST_F(HttpClient, TwoStepUploads) {
  const std::string content = Pattern(150000);
  const std::string local = dir_.path() + "/up.dat";
  WriteFile(local, content);
  const std::string long_name(32, 'n');
  // Code 4 goes through /open and /file, code 3 through /openx and /order, and code 33 through
  // /openy and /order. A File-Name in the first response replaces the remote name in the second
  // request and in the caller's string: R.DAT turns into A123.DAT. A Call-No in the final response
  // is added to the reply as ",CALL,57". The first response for code 33 has no Return-Code here,
  // and the upload still goes on.
  const UploadCase cases[] = {
      {"file", 4, "R.DAT", {"Return-Code: 0"}, {"Return-Code: 0"}, 0, "WEB RETURN: 0",
       "POST /open=R.DAT&userid=dock", "POST /file=R.DAT&userid=dock", "R.DAT"},
      {"order named by the server", 3, "R.DAT", {"Return-Code: 0", "File-Name: A123.DAT"},
       {"Return-Code: 0", "Call-No: 57"}, 0, "WEB RETURN: 0,CALL,57",
       "POST /openx=R.DAT&userid=dock", "POST /order=A123.DAT&userid=dock", "A123.DAT"},
      {"server-chosen name", 33, "", {"File-Name: A000001.DAT"}, {"Return-Code: 0", "Call-No: 7"},
       0, "WEB RETURN: 0,CALL,7", "POST /openy=&userid=dock",
       "POST /order=A000001.DAT&userid=dock", "A000001.DAT"},
      {"the body refused", 4, "R.DAT", {"Return-Code: 0"}, {"Return-Code: 9"}, 9, "WEB RETURN: 9",
       "POST /open=R.DAT&userid=dock", "POST /file=R.DAT&userid=dock", "R.DAT"},
  };
  for (const UploadCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Filled on the peer's thread and compared only after Finish.
    std::string received;
    HttpPeer peer([&](HttpPeer& s) {
      const int conn = s.Accept();
      if (conn < 0 || s.ReadHead(conn).empty()) return;
      s.Send(conn, Response(c.first));
      // This may already take in the start of the body; the peer keeps those bytes and ReadBytes
      // returns them first.
      if (s.ReadHead(conn).empty()) return;
      received = s.ReadBytes(conn, content.size());
      s.Send(conn, Response(c.last));
      s.Close(conn);
    });
    std::string reply, remote_after;
    EXPECT_EQ(Run(peer, c.code, local, c.remote, &reply, &remote_after), c.result);
    EXPECT_EQ(reply, c.reply);
    EXPECT_EQ(remote_after, c.remote_after);
    peer.Finish();
    EXPECT_EQ(received, content);
    ASSERT_EQ(peer.Heads().size(), 2u);
    // "Connection: multi" has no blank before its CR LF, unlike the client's other header lines.
    // KRV-CMD is 3 in both steps, whichever upload code was asked for.
    EXPECT_EQ(peer.Heads()[0], c.open_line + " HTTP/1.1\r\n" + kHead +
                                   "KRV-CMD: 3 \r\nConnection: multi\r\n\r\n");
    EXPECT_EQ(peer.Heads()[1], c.body_line + " HTTP/1.1\r\n" + kHead +
                                   "KRV-CMD: 3 \r\nContent-Length: 150000 \r\n\r\n");
    EXPECT_EQ(peer.connections(), 1) << "both steps share one connection";
  }
}

TEST_F(HttpClient, UploadsThatStopAfterTheFirstStep) {
  const std::string local = dir_.path() + "/up.dat";
  WriteFile(local, "data");
  const struct {
    const char* name;
    std::string first;
    int result;
  } cases[] = {
      {"refused", Response({"Return-Code: 4"}), 4},
      {"a server name too long", Response({"File-Name: " + std::string(31, 'n')}),
       http::kUploadNoResponse},
      {"no response", "", http::kUploadNoResponse},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpPeer peer([&](HttpPeer& s) {
      const int conn = s.Accept();
      if (conn < 0 || s.ReadHead(conn).empty()) return;
      s.Send(conn, c.first);
      s.Close(conn);
    });
    std::string reply;
    EXPECT_EQ(Run(peer, 33, local, "", &reply), c.result);
    peer.Finish();
    EXPECT_EQ(peer.Heads().size(), 1u) << "no body request followed";
  }
}

TEST_F(HttpClient, UploadWaitsForAFileThatIsLocked) {
  const std::string local = dir_.path() + "/up.dat";
  WriteFile(local, "locked data");
  for (bool released : {true, false}) {
    SCOPED_TRACE(released ? "released in time" : "held throughout");
    timings_ = {};
    timings_.receive_ms = 3000;
    timings_.step_pause_ms = 1;
    timings_.lock_pause_ms = 20;
    // Released after 60 ms, the lock is waited for up to 2 s: margin for a loaded machine.
    timings_.lock_attempts = released ? 100 : 10;
    // Another holder of the file: an exclusive lock on an open file of its own.
    base::UniqueFd holder(::open(local.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_EQ(::flock(holder.get(), LOCK_EX), 0);
    std::thread release([&] {
      if (!released) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(60));
      holder.reset();
    });
    std::string received;
    HttpPeer peer([&](HttpPeer& s) {
      const int conn = s.Accept();
      if (conn < 0 || s.ReadHead(conn).empty()) return;
      s.Send(conn, Response({"Return-Code: 0"}));
      if (s.ReadHead(conn).empty()) return;
      received = s.ReadBytes(conn, 11);
      s.Send(conn, Response({"Return-Code: 0"}));
    });
    std::string reply;
    EXPECT_EQ(Run(peer, 4, local, "R.DAT", &reply), released ? 0 : http::kFileOpenFailed);
    release.join();
    peer.Finish();
    EXPECT_EQ(received, released ? "locked data" : "");
  }
}

// Only the bytes that would change how the request line is read are encoded; servers look
// for the name as the terminal sent it.
TEST(HttpRequest, EncodesOnlyWhatWouldChangeTheRequestLine) {
  const struct {
    std::string value, sent;
  } cases[] = {
      {"C:\\APPS\\RUN.EXE", "C:\\APPS\\RUN.EXE"},
      {"DATA$1.DAT", "DATA$1.DAT"},
      {"dock@site", "dock@site"},
      {"(a)+b=c!*',;[]{}|^`<>\"~", "(a)+b=c!*',;[]{}|^`<>\"~"},
      {"a b&c#d?e%f", "a%20b%26c%23d%3Fe%25f"},
      {"%41", "%2541"},
      {"\x01\x1f\x7f\x80\xff", "%01%1F%7F%80%FF"},
  };
  for (const auto& c : cases) EXPECT_EQ(http::EncodeValue(c.value), c.sent) << c.value;
  EXPECT_TRUE(http::HasControlByte(std::string("a\0b", 3)));
  EXPECT_TRUE(http::HasControlByte("\x7f"));
  EXPECT_FALSE(http::HasControlByte("plain name.txt"));
}

// Header lines before a line that is to start at 8192 - kLineMax: 139 + 3 * 2002 bytes.
std::string Padding() {
  // 137 characters and CR LF make 139 bytes, and three lines of 2002 make 6006, 6145 in all. The
  // next line therefore starts at 8192 - 2047, which ties these numbers to a kLineMax of 2047.
  std::string text = std::string(137, 'p') + "\r\n";
  for (int i = 0; i < 3; ++i) text += std::string(2000, 'q') + "\r\n";
  return text;
}

// Header lines at the reader's line limit: a line of kLineMax characters (with CR LF or LF
// alone) is one line, the headers after it are still headers; only a longer line comes in
// pieces. The fuzz target found a line of kLineMax characters read as that line and then an
// empty one, which ended the headers early and made the rest of them the body.
TEST(HttpResponseReader, LinesAtTheLimit) {
  const size_t max = http::ResponseReader::kLineMax;
  const std::string full(max, 'c');
  struct Case {
    const char* name;
    std::string input;
    std::vector<std::string> lines;
  } cases[] = {
      {"CR LF", full + "\r\nReturn-Code: 5\r\n\r\nbody", {full, "Return-Code: 5", ""}},
      {"LF", full + "\nReturn-Code: 5\n\nbody", {full, "Return-Code: 5", ""}},
      {"CR inside the limit", full.substr(1) + "\r\nA: 1\r\n\r\nbody",
       {full.substr(1), "A: 1", ""}},
      {"one over", full + "d\r\nA: 1\r\n\r\nbody", {full, "d", "A: 1", ""}},
      {"two pieces", full + full + "\r\n\r\nbody", {full, full, ""}},
      // The first receive (8192 bytes) ends right after the line's kLineMax characters: its
      // CR LF comes with the next one.
      {"end in the next receive", Padding() + full + "\r\nA: 1\r\n\r\nbody",
       {std::string(137, 'p'), std::string(2000, 'q'), std::string(2000, 'q'),
        std::string(2000, 'q'), full, "A: 1", ""}},
  };
  ASSERT_EQ(Padding().size(), 8192 - max);
  for (const Case& c : cases) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    base::UniqueFd reader_end(fds[0]), server_end(fds[1]);
    ASSERT_EQ(::send(server_end.get(), c.input.data(), c.input.size(), 0),
              static_cast<ssize_t>(c.input.size()));
    ::shutdown(server_end.get(), SHUT_WR);
    io::SocketTransport link(std::move(reader_end));
    http::ResponseReader in(link, 3000);
    std::vector<std::string> lines;
    std::string line;
    while (in.ReadLine(&line)) {
      lines.push_back(line);
      if (line.empty()) break;
    }
    EXPECT_EQ(lines, c.lines) << c.name;
    char body[16] = {};
    const long got = in.ReadBody(body, sizeof body);
    ASSERT_GT(got, 0) << c.name;
    EXPECT_EQ(std::string(body, static_cast<size_t>(got)), "body") << c.name;
  }
}

}  // namespace
