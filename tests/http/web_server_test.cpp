// The test web server itself, driven over real loopback sockets by requests written here byte
// for byte as dockrun's HTTP client writes them: every request path, the two-step upload on
// one connection, the order numbering, the names it refuses, the misbehaviours the client's
// tests ask for, and the heads log that those tests compare.
#include "support/elapsed.h"
#include "support/web_server.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/unique_fd.h"
#include "support/temp_dir.h"

namespace {

using testing_support::Exists;
using testing_support::Pattern;
using testing_support::ReadFile;
using testing_support::WebServer;
using testing_support::WriteFile;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kReadTimeoutMs = 10000;  // a response or a body that is due
constexpr int kQuietMs = 400;          // how long "nothing comes" is watched

using testing_support::ElapsedMs;

// A request head as dockrun's client writes it: the request line, Host and User-Agent with
// their blank before CR LF, the given lines, the empty line.
std::string Head(const std::string& request, const std::vector<std::string>& lines = {}) {
  std::string head = request + " HTTP/1.1\r\nHost: 127.0.0.1 \r\nUser-Agent: vrq 1.00 \r\n";
  for (const std::string& line : lines) head += line + "\r\n";
  return head + "\r\n";
}

// The first request of an upload and the second, with the body's length announced.
std::string OpenHead(const std::string& request) {
  return Head(request, {"KRV-CMD: 3 ", "Connection: multi"});
}
std::string BodyHead(const std::string& request, size_t length) {
  return Head(request, {"KRV-CMD: 3 ", "Content-Length: " + std::to_string(length) + " "});
}

// A response head: the status line and the header lines, without their CR LF.
struct ResponseHead {
  bool complete = false;  // the empty line came
  std::vector<std::string> lines;

  // The value of a header (the text after "Name:" and its blanks), compared without regard
  // to letter case; nullopt when the header is absent.
  std::optional<std::string> Header(const std::string& name) const {
    for (size_t i = 1; i < lines.size(); ++i) {
      const std::string& line = lines[i];
      if (line.size() <= name.size() || line[name.size()] != ':' ||
          strncasecmp(line.c_str(), name.c_str(), name.size()) != 0)
        continue;
      size_t start = line.find_first_not_of(' ', name.size() + 1);
      return start == std::string::npos ? "" : line.substr(start);
    }
    return std::nullopt;
  }
};

// One client connection on 127.0.0.1.
class Connection {
 public:
  explicit Connection(int port) {
    fd_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) fd_.reset();
  }
  bool connected() const { return static_cast<bool>(fd_); }

  bool Send(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::send(fd_.get(), bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }
  void ShutdownWrite() { ::shutdown(fd_.get(), SHUT_WR); }
  // Sends all of bytes when the socket takes it within timeout_ms each time; false when it
  // stays full that long.
  bool SendSome(const std::string& bytes, int timeout_ms) {
    size_t done = 0;
    while (done < bytes.size()) {
      pollfd p{fd_.get(), POLLOUT, 0};
      if (::poll(&p, 1, timeout_ms) != 1) return false;
      ssize_t n = ::send(fd_.get(), bytes.data() + done, bytes.size() - done,
                         MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && errno == EAGAIN) continue;
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }

  ResponseHead ReadHead() {
    ResponseHead head;
    for (;;) {
      size_t lf;
      while ((lf = pending_.find('\n')) == std::string::npos)
        if (Receive(kReadTimeoutMs) <= 0) return head;
      std::string line = pending_.substr(0, lf);
      pending_.erase(0, lf + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.empty()) {
        head.complete = true;
        return head;
      }
      head.lines.push_back(line);
    }
  }
  // n body bytes, or fewer when the server closes or goes quiet first.
  std::string ReadBody(size_t n) {
    while (pending_.size() < n)
      if (Receive(kReadTimeoutMs) <= 0) break;
    std::string body = pending_.substr(0, n);
    pending_.erase(0, body.size());
    return body;
  }
  // Whatever comes until the server closes (true) or is quiet for timeout_ms (false).
  bool ReadToClose(std::string* rest, int timeout_ms = kReadTimeoutMs) {
    for (;;) {
      ssize_t n = Receive(timeout_ms);
      if (n <= 0) {
        *rest = std::exchange(pending_, "");
        return n == 0;
      }
    }
  }
  // True when the server closes without sending another byte.
  bool ClosesQuietly() {
    std::string rest;
    bool closed = ReadToClose(&rest);
    EXPECT_EQ(rest, "");
    return closed;
  }
  // True when nothing comes for a while and the connection stays open.
  bool StaysOpenAndQuiet() {
    std::string rest;
    bool closed = ReadToClose(&rest, kQuietMs);
    EXPECT_EQ(rest, "");
    return !closed;
  }

 private:
  // One receive into pending_: its count, 0 on the server's close, -1 on time-out or error.
  ssize_t Receive(int timeout_ms) {
    pollfd p{fd_.get(), POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) <= 0) return -1;
    char buf[65536];
    ssize_t n = ::recv(fd_.get(), buf, sizeof buf, 0);
    if (n > 0) pending_.append(buf, static_cast<size_t>(n));
    return n;
  }

  base::UniqueFd fd_;
  std::string pending_;
};

// One request on its own connection and what came back: the head, the body (as announced
// by Content-Length, else until the close) and whether the server closed after it.
struct Answer {
  ResponseHead head;
  std::string body;
  bool closed = false;

  std::optional<std::string> Header(const std::string& name) const { return head.Header(name); }
  int ReturnCode() const {
    auto value = Header("Return-Code");
    return value ? std::stoi(*value) : -1;
  }
};

Answer Ask(const WebServer& server, const std::string& request) {
  Answer a;
  Connection c(server.port());
  EXPECT_TRUE(c.connected());
  EXPECT_TRUE(c.Send(request));
  a.head = c.ReadHead();
  EXPECT_TRUE(a.head.complete) << request;
  auto length = a.head.Header("Content-Length");
  if (length && std::stoul(*length) > 0) a.body = c.ReadBody(std::stoul(*length));
  std::string rest;
  a.closed = c.ReadToClose(&rest);
  a.body += rest;
  return a;
}

// The names in a directory, "." and ".." left out.
std::set<std::string> Names(const std::string& dir) {
  std::set<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.insert(e->d_name);
    ::closedir(d);
  }
  return names;
}

// A local time as the server's listing shows it, set as the file's modification time.
void SetLocalMtime(const std::string& path, int year, int month, int day, int hour, int minute) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_isdst = -1;
  const timespec times[2] = {{std::mktime(&tm), 0}, {std::mktime(&tm), 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// --- downloads ------------------------------------------------------------------------------

// The listing holds the root's regular files by name, in the fixed long format: the size
// right-aligned in eight places (blank for an empty file), month, day, hour:minute.
// Folders, links and the orders/ folder stay out; the requested name is only logged.
TEST(WebServerDownload, ListingOfTheRootsRegularFiles) {
  WebServer server;
  const std::string dir_request = Head("GET /dir=ftpdir&userid=dock", {"KRV-CMD: 2 "});
  // An empty root: an empty body, announced, and the close the client then reads to.
  Answer empty = Ask(server, dir_request);
  EXPECT_EQ(empty.ReturnCode(), 0);
  EXPECT_EQ(empty.Header("Content-Length"), "0");
  EXPECT_EQ(empty.body, "");
  EXPECT_TRUE(empty.closed);

  WriteFile(server.root() + "b.txt", "alpha");
  SetLocalMtime(server.root() + "b.txt", 2024, 3, 5, 7, 9);
  WriteFile(server.root() + "A big.bin", "");
  ASSERT_EQ(::truncate((server.root() + "A big.bin").c_str(), 12345678), 0);
  SetLocalMtime(server.root() + "A big.bin", 2023, 12, 24, 23, 59);
  WriteFile(server.root() + "empty", "");
  SetLocalMtime(server.root() + "empty", 2025, 1, 1, 0, 0);
  ::mkdir((server.root() + "sub").c_str(), 0755);
  WriteFile(server.root() + "sub/inner.txt", "inner");
  ::mkdir((server.root() + "orders").c_str(), 0755);
  ASSERT_EQ(::symlink("b.txt", (server.root() + "link").c_str()), 0);

  Answer a = Ask(server, dir_request);
  const std::string expected =
      "-rwxrwxrwx  1  dnh       dnh 12345678 Dec 24 23:59 A big.bin\n"
      "-rwxrwxrwx  1  dnh       dnh        5 Mar 05 07:09 b.txt\n"
      "-rwxrwxrwx  1  dnh       dnh          Jan 01 00:00 empty\n";
  EXPECT_EQ(a.ReturnCode(), 0);
  EXPECT_EQ(a.body, expected);
  EXPECT_EQ(a.Header("Content-Length"), std::to_string(expected.size()));
  EXPECT_TRUE(a.closed);
  EXPECT_TRUE(server.WaitForEvent("dir ftpdir listed for user dock: 3 files")) << server.Events();
}

// A file comes whole with its length: small ones with the head, large ones by sendfile;
// a missing one gets Return-Code 3 and no body. Each connection closes after its answer.
TEST(WebServerDownload, FileBytesOrReturnCode3) {
  WebServer server;
  for (size_t size : {size_t{5000}, size_t{3} << 20}) {
    const std::string data = Pattern(size);
    WriteFile(server.root() + "data.bin", data);
    Answer a = Ask(server, Head("GET /file=data.bin&userid=dock", {"KRV-CMD: 1 "}));
    EXPECT_EQ(a.ReturnCode(), 0);
    EXPECT_EQ(a.Header("Content-Length"), std::to_string(size));
    EXPECT_TRUE(a.body == data) << a.body.size() << " bytes of " << size;
    EXPECT_TRUE(a.closed);
  }
  Answer missing = Ask(server, Head("GET /file=nothing.bin&userid=dock", {"KRV-CMD: 1 "}));
  EXPECT_EQ(missing.ReturnCode(), 3);
  EXPECT_EQ(missing.Header("Content-Length"), "0");
  EXPECT_EQ(missing.body, "");
  EXPECT_TRUE(missing.closed);
  EXPECT_TRUE(server.WaitForEvent("file nothing.bin missing, Return-Code 3")) << server.Events();
}

// --- uploads --------------------------------------------------------------------------------

struct UploadCase {
  const char* name;
  const char* open;              // the first request line
  const char* file_name;         // the File-Name it must be answered with, or nullptr
  const char* send;              // the second request line
  const char* stored;            // where the body lands, under the root
  const char* event;             // the event line of the store
};

void PrintTo(const UploadCase& c, std::ostream* os) { *os << c.name; }

class WebServerUpload : public testing::TestWithParam<UploadCase> {};

// Both steps on one connection: the first answered and the connection kept open, the body
// stored whole under the name the first answer gave, the final answer with a call number,
// then the close. The heads log holds the two heads and no body byte.
TEST_P(WebServerUpload, TwoStepsOnOneConnection) {
  const UploadCase& k = GetParam();
  WebServer server;
  const std::string data = Pattern(70000);
  Connection c(server.port());
  ASSERT_TRUE(c.connected());
  const std::string first = OpenHead(k.open);
  ASSERT_TRUE(c.Send(first));
  ResponseHead opened = c.ReadHead();
  ASSERT_TRUE(opened.complete);
  EXPECT_EQ(opened.lines[0], "HTTP/1.1 200 OK");
  EXPECT_EQ(opened.Header("Return-Code"), "0");
  if (k.file_name) {
    EXPECT_EQ(opened.Header("File-Name"), k.file_name);
  } else {
    EXPECT_EQ(opened.Header("File-Name"), std::nullopt);
  }
  EXPECT_EQ(opened.Header("Call-No"), std::nullopt);
  EXPECT_TRUE(c.StaysOpenAndQuiet());

  const std::string second = BodyHead(k.send, data.size());
  ASSERT_TRUE(c.Send(second + data));
  ResponseHead stored = c.ReadHead();
  ASSERT_TRUE(stored.complete);
  EXPECT_EQ(stored.Header("Return-Code"), "0");
  EXPECT_EQ(stored.Header("Call-No"), "1");
  EXPECT_TRUE(c.ClosesQuietly());

  EXPECT_TRUE(ReadFile(server.root() + k.stored) == data);
  // No temporary file stays behind beside it.
  const std::string stored_path = server.root() + k.stored;
  const std::string folder = stored_path.substr(0, stored_path.rfind('/') + 1);
  const std::string leaf = stored_path.substr(folder.size());
  EXPECT_EQ(Names(folder), std::set<std::string>{leaf});
  EXPECT_EQ(server.Requests(), (std::vector<std::string>{first, second}));
  EXPECT_TRUE(server.WaitForEvent(k.event)) << server.Events();
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, WebServerUpload,
    testing::Values(
        UploadCase{"File", "POST /open=up.bin&userid=dock", nullptr,
                   "POST /file=up.bin&userid=dock", "up.bin",
                   "file up.bin stored (70000 bytes) from user dock, Call-No 1"},
        UploadCase{"Order", "POST /openx=ORD1.DAT&userid=dock", "ORD1.DAT",
                   "POST /order=ORD1.DAT&userid=dock", "orders/ORD1.DAT",
                   "order ORD1.DAT stored (70000 bytes) from user dock, Call-No 1"},
        UploadCase{"OrderNamedByTheServer", "POST /openy=&userid=dock", "A000001.DAT",
                   "POST /order=A000001.DAT&userid=dock", "orders/A000001.DAT",
                   "order A000001.DAT stored (70000 bytes) from user dock, Call-No 1"}),
    [](const testing::TestParamInfo<UploadCase>& info) { return std::string(info.param.name); });

// The first step of an upload on a connection of its own; the File-Name it was given.
std::string OpenOrder(Connection& c) {
  EXPECT_TRUE(c.connected());
  EXPECT_TRUE(c.Send(OpenHead("POST /openy=&userid=dock")));
  ResponseHead h = c.ReadHead();
  EXPECT_EQ(h.Header("Return-Code"), "0");
  return h.Header("File-Name").value_or("");
}

// The second step; the Call-No it was answered with.
std::string SendOrder(Connection& c, const std::string& name, const std::string& data) {
  EXPECT_TRUE(c.Send(BodyHead("POST /order=" + name + "&userid=dock", data.size()) + data));
  ResponseHead h = c.ReadHead();
  EXPECT_EQ(h.Header("Return-Code"), "0");
  return h.Header("Call-No").value_or("");
}

// openy takes the lowest number neither in orders/ nor handed to an upload still open on
// another connection; call numbers count the stored uploads, in the order they are stored.
TEST(WebServerOrders, NamesAreTheNextFreeAndCallNumbersCount) {
  WebServer server;
  ::mkdir((server.root() + "orders").c_str(), 0755);
  WriteFile(server.root() + "orders/A000001.DAT", "earlier");
  WriteFile(server.root() + "orders/A000003.DAT", "earlier");
  Connection first(server.port());
  EXPECT_EQ(OpenOrder(first), "A000002.DAT");
  Connection second(server.port());
  EXPECT_EQ(OpenOrder(second), "A000004.DAT");
  EXPECT_EQ(SendOrder(second, "A000004.DAT", "second"), "1");
  EXPECT_EQ(SendOrder(first, "A000002.DAT", "first"), "2");
  Connection third(server.port());
  EXPECT_EQ(OpenOrder(third), "A000005.DAT");
  EXPECT_EQ(SendOrder(third, "A000005.DAT", "third"), "3");
  EXPECT_EQ(ReadFile(server.root() + "orders/A000001.DAT"), "earlier");
  EXPECT_EQ(ReadFile(server.root() + "orders/A000002.DAT"), "first");
  EXPECT_EQ(ReadFile(server.root() + "orders/A000004.DAT"), "second");
  EXPECT_EQ(ReadFile(server.root() + "orders/A000005.DAT"), "third");
}

// A body that ends before its announced length stores nothing: an earlier file of that name
// stays as it was and no temporary file is left.
TEST(WebServerOrders, ShortBodyStoresNothing) {
  WebServer server;
  ::mkdir((server.root() + "orders").c_str(), 0755);
  WriteFile(server.root() + "orders/X.DAT", "old");
  Connection c(server.port());
  ASSERT_TRUE(c.Send(OpenHead("POST /openx=X.DAT&userid=dock")));
  ASSERT_EQ(c.ReadHead().Header("Return-Code"), "0");
  ASSERT_TRUE(c.Send(BodyHead("POST /order=X.DAT&userid=dock", 1000) + Pattern(400)));
  c.ShutdownWrite();
  ResponseHead h = c.ReadHead();
  EXPECT_EQ(h.Header("Return-Code"), "4");
  EXPECT_EQ(h.Header("Call-No"), std::nullopt);
  EXPECT_TRUE(c.ClosesQuietly());
  EXPECT_EQ(ReadFile(server.root() + "orders/X.DAT"), "old");
  EXPECT_EQ(Names(server.root() + "orders"), std::set<std::string>{"X.DAT"});
  EXPECT_TRUE(server.WaitForEvent("order X.DAT: 400 of 1000 bytes came, nothing stored"))
      << server.Events();
}

// A second step needs its first step on the same connection, with the kind and the name
// that step gave; a first step without "Connection: multi" closes after its answer.
TEST(WebServerOrders, StepsOutOfTurnStoreNothing) {
  WebServer server;
  {
    Connection c(server.port());
    ASSERT_TRUE(c.Send(BodyHead("POST /file=a.bin&userid=dock", 5) + "hello"));
    EXPECT_EQ(c.ReadHead().Header("Return-Code"), "1");
    EXPECT_TRUE(c.ClosesQuietly());
  }
  {
    Connection c(server.port());
    ASSERT_TRUE(c.Send(OpenHead("POST /open=a.bin&userid=dock")));
    ASSERT_EQ(c.ReadHead().Header("Return-Code"), "0");
    ASSERT_TRUE(c.Send(BodyHead("POST /file=b.bin&userid=dock", 5) + "hello"));
    EXPECT_EQ(c.ReadHead().Header("Return-Code"), "1");
    EXPECT_TRUE(c.ClosesQuietly());
  }
  {
    Connection c(server.port());
    EXPECT_EQ(OpenOrder(c), "A000001.DAT");
    ASSERT_TRUE(c.Send(BodyHead("POST /file=A000001.DAT&userid=dock", 5) + "hello"));
    EXPECT_EQ(c.ReadHead().Header("Return-Code"), "1");
    EXPECT_TRUE(c.ClosesQuietly());
  }
  {
    Connection c(server.port());
    ASSERT_TRUE(c.Send(Head("POST /open=a.bin&userid=dock", {"KRV-CMD: 3 "})));
    EXPECT_EQ(c.ReadHead().Header("Return-Code"), "0");
    EXPECT_TRUE(c.ClosesQuietly());
  }
  EXPECT_EQ(Names(server.root()), std::set<std::string>{});
  // The abandoned order's number is free again.
  Connection c(server.port());
  EXPECT_EQ(OpenOrder(c), "A000001.DAT");
}

// --- copy, append, delete, exec -------------------------------------------------------------

struct CommandCase {
  const char* name;
  const char* request;
  bool target_before;  // b.txt holds "old|" before
  int code;
  const char* a_after;  // a.txt afterwards ("alpha" before), nullptr: gone
  const char* b_after;  // b.txt afterwards, nullptr: absent
};

void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.name; }

class WebServerCommand : public testing::TestWithParam<CommandCase> {};

TEST_P(WebServerCommand, ChangesTheRootAsAsked) {
  const CommandCase& k = GetParam();
  WebServer server;
  WriteFile(server.root() + "a.txt", "alpha");
  if (k.target_before) WriteFile(server.root() + "b.txt", "old|");
  Answer a = Ask(server, Head(k.request, {"KRV-CMD: 5 "}));
  EXPECT_EQ(a.ReturnCode(), k.code);
  EXPECT_EQ(a.body, "");
  EXPECT_TRUE(a.closed);
  EXPECT_EQ(Exists(server.root() + "a.txt"), k.a_after != nullptr);
  if (k.a_after) {
    EXPECT_EQ(ReadFile(server.root() + "a.txt"), k.a_after);
  }
  EXPECT_EQ(Exists(server.root() + "b.txt"), k.b_after != nullptr);
  if (k.b_after) {
    EXPECT_EQ(ReadFile(server.root() + "b.txt"), k.b_after);
  }
  std::set<std::string> names;
  if (k.a_after) names.insert("a.txt");
  if (k.b_after) names.insert("b.txt");
  EXPECT_EQ(Names(server.root()), names);  // no temporary file left
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WebServerCommand,
    testing::Values(
        CommandCase{"CopyToNew", "POST /copy=a.txt&target=b.txt&userid=dock", false, 0, "alpha",
                    "alpha"},
        CommandCase{"CopyOntoOld", "POST /copy=a.txt&target=b.txt&userid=dock", true, 0, "alpha",
                    "alpha"},
        CommandCase{"AppendToNew", "POST /append=a.txt&target=b.txt&userid=dock", false, 0,
                    "alpha", "alpha"},
        CommandCase{"AppendToOld", "POST /append=a.txt&target=b.txt&userid=dock", true, 0,
                    "alpha", "old|alpha"},
        CommandCase{"Delete", "POST /delete=a.txt&userid=dock", true, 0, nullptr, "old|"},
        CommandCase{"CopyMissing", "POST /copy=c.txt&target=b.txt&userid=dock", false, 3,
                    "alpha", nullptr},
        CommandCase{"AppendMissing", "POST /append=c.txt&target=b.txt&userid=dock", true, 3,
                    "alpha", "old|"},
        CommandCase{"DeleteMissing", "POST /delete=c.txt&userid=dock", true, 3, "alpha", "old|"},
        CommandCase{"AppendOntoItself", "POST /append=a.txt&target=a.txt&userid=dock", false, 5,
                    "alpha", nullptr}),
    [](const testing::TestParamInfo<CommandCase>& info) { return std::string(info.param.name); });

// exec is answered and logged with its parameters, and nothing runs: the program named
// lies in the root and would leave a mark.
TEST(WebServerExec, LoggedAndNotRun) {
  WebServer server;
  const std::string mark = server.root() + "ran";
  WriteFile(server.root() + "mark.sh", "#!/bin/sh\ntouch '" + mark + "'\n");
  ASSERT_EQ(::chmod((server.root() + "mark.sh").c_str(), 0755), 0);
  Answer with = Ask(server, Head("POST /exec=mark.sh&userid=dock",
                                 {"Exec-Parms: -x 1 two ", "KRV-CMD: 8 "}));
  EXPECT_EQ(with.ReturnCode(), 0);
  EXPECT_TRUE(with.closed);
  Answer without = Ask(server, Head("POST /exec=mark.sh&userid=dock", {"KRV-CMD: 8 "}));
  EXPECT_EQ(without.ReturnCode(), 0);
  const std::string events = server.Events();
  EXPECT_NE(events.find("exec mark.sh with parameters [-x 1 two] from user dock"),
            std::string::npos)
      << events;
  EXPECT_NE(events.find("exec mark.sh without parameters from user dock"), std::string::npos)
      << events;
  EXPECT_FALSE(Exists(mark));
}

// --- names ----------------------------------------------------------------------------------

// Values are percent-decoded after the split at "&": an encoded "&" or "=" belongs to the
// name, "+" stays "+", and the user id is decoded too.
TEST(WebServerNames, PercentEncodedValuesAreDecoded) {
  WebServer server;
  WriteFile(server.root() + "a b&c=d.txt", "spaced");
  Answer got = Ask(server, Head("GET /file=a%20b%26c%3Dd.txt&userid=j%C3%B6rg%20k"));
  EXPECT_EQ(got.ReturnCode(), 0);
  EXPECT_EQ(got.body, "spaced");
  EXPECT_TRUE(server.WaitForEvent("file a b&c=d.txt sent (6 bytes) to user j\xC3\xB6rg k"))
      << server.Events();

  Answer copied = Ask(server, Head("POST /copy=a%20b%26c%3Dd.txt&target=x%25y+1.txt&userid=u"));
  EXPECT_EQ(copied.ReturnCode(), 0);
  EXPECT_EQ(ReadFile(server.root() + "x%y+1.txt"), "spaced");

  Connection c(server.port());
  ASSERT_TRUE(c.Send(OpenHead("POST /open=new%20file.txt&userid=dock")));
  ASSERT_EQ(c.ReadHead().Header("Return-Code"), "0");
  ASSERT_TRUE(c.Send(BodyHead("POST /file=new%20file.txt&userid=dock", 3) + "new"));
  EXPECT_EQ(c.ReadHead().Header("Return-Code"), "0");
  EXPECT_EQ(ReadFile(server.root() + "new file.txt"), "new");
}

// Bytes that a client leaves unencoded (":", "\\", "$", "@", "(", ")", "+", "=") are taken as
// they stand: names of the root with them are found, and the user id is the one sent.
TEST(WebServerNames, UnencodedBytesAreTakenAsTheyStand) {
  WebServer server;
  WriteFile(server.root() + "DATA$1.DAT", "dollar");
  WriteFile(server.root() + "C:\\APPS\\RUN.EXE", "program");
  Answer got = Ask(server, Head("GET /file=DATA$1.DAT&userid=dock@site"));
  EXPECT_EQ(got.ReturnCode(), 0);
  EXPECT_EQ(got.body, "dollar");
  EXPECT_TRUE(server.WaitForEvent("file DATA$1.DAT sent (6 bytes) to user dock@site"))
      << server.Events();
  EXPECT_EQ(Ask(server, Head("GET /file=C:\\APPS\\RUN.EXE&userid=u")).body, "program");
  Answer copied = Ask(server, Head("POST /copy=DATA$1.DAT&target=(a)+b=c.txt&userid=u"));
  EXPECT_EQ(copied.ReturnCode(), 0);
  EXPECT_EQ(ReadFile(server.root() + "(a)+b=c.txt"), "dollar");
  EXPECT_EQ(Ask(server, Head("POST /exec=C:\\APPS\\RUN.EXE&userid=u")).ReturnCode(), 0);
  EXPECT_TRUE(server.WaitForEvent("exec C:\\APPS\\RUN.EXE without parameters from user u"))
      << server.Events();
}

struct RefusalCase {
  const char* name;
  std::string head;
  int code;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class WebServerRefusal : public testing::TestWithParam<RefusalCase> {};

// A name that leaves the root (directly, encoded, absolutely or through a link), or that is
// empty or holds a NUL, gets Return-Code 2; a request the server does not know gets 1.
// Neither touches a file, inside the root or outside it, and each is logged with its code.
TEST_P(WebServerRefusal, TouchesNothing) {
  const RefusalCase& k = GetParam();
  WebServer server;
  WriteFile(server.outside() + "secret.txt", "secret");
  WriteFile(server.root() + "a.txt", "alpha");
  ASSERT_EQ(::symlink(server.outside().c_str(), (server.root() + "out").c_str()), 0);
  Connection c(server.port());
  ASSERT_TRUE(c.Send(k.head));
  ResponseHead h = c.ReadHead();
  ASSERT_TRUE(h.complete);
  EXPECT_EQ(h.Header("Return-Code"), std::to_string(k.code));
  EXPECT_EQ(h.Header("Content-Length"), "0");
  EXPECT_EQ(h.Header("File-Name"), std::nullopt);
  std::string rest;
  c.ReadToClose(&rest, kQuietMs);
  EXPECT_EQ(rest, "");
  EXPECT_EQ(Names(server.outside()), std::set<std::string>{"secret.txt"});
  EXPECT_EQ(ReadFile(server.outside() + "secret.txt"), "secret");
  EXPECT_EQ(Names(server.root()), (std::set<std::string>{"a.txt", "out"}));
  EXPECT_EQ(ReadFile(server.root() + "a.txt"), "alpha");
  EXPECT_TRUE(server.WaitForEvent("Return-Code " + std::to_string(k.code))) << server.Events();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WebServerRefusal,
    testing::Values(
        RefusalCase{"DotDot", Head("GET /file=../outside/secret.txt&userid=dock"), 2},
        RefusalCase{"EncodedDotDot", Head("GET /file=%2E%2E%2Foutside%2Fsecret.txt&userid=u"), 2},
        RefusalCase{"Absolute", Head("GET /file=/etc/hostname&userid=dock"), 2},
        RefusalCase{"ThroughLink", Head("GET /file=out/secret.txt&userid=dock"), 2},
        RefusalCase{"Nul", Head("GET /file=a.txt%00x&userid=dock"), 2},
        RefusalCase{"EmptyDelete", Head("POST /delete=&userid=dock"), 2},
        RefusalCase{"DeleteThroughLink", Head("POST /delete=out/secret.txt&userid=dock"), 2},
        RefusalCase{"CopyTargetOutside", Head("POST /copy=a.txt&target=out/x.txt&userid=u"), 2},
        RefusalCase{"AppendWithoutTarget", Head("POST /append=a.txt&userid=dock"), 2},
        RefusalCase{"OpenOutside", OpenHead("POST /open=../outside/x.bin&userid=dock"), 2},
        RefusalCase{"OpenxOutside", OpenHead("POST /openx=../../x.DAT&userid=dock"), 2},
        RefusalCase{"ExecAbsolute", Head("POST /exec=/bin/true&userid=dock"), 2},
        RefusalCase{"UnknownPath", Head("GET /nothing=a.txt&userid=dock"), 1},
        RefusalCase{"DeleteByGet", Head("GET /delete=a.txt&userid=dock"), 1},
        RefusalCase{"NoValue", Head("GET /favicon.ico"), 1}),
    [](const testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

// --- misbehaviour on purpose ----------------------------------------------------------------

struct DownloadFault {
  const char* name;
  std::vector<std::string> options;
  std::optional<std::string> return_code;     // nullopt: no header
  std::optional<std::string> content_length;  // nullopt: no header
  size_t body;                                // bytes of the file's start that come
};

void PrintTo(const DownloadFault& c, std::ostream* os) { *os << c.name; }

class WebServerDownloadFault : public testing::TestWithParam<DownloadFault> {};

// The download of a 1000-byte file under each download misbehaviour; every one ends with
// the close.
TEST_P(WebServerDownloadFault, HeadersAndBody) {
  const DownloadFault& k = GetParam();
  WebServer server(k.options);
  const std::string data = Pattern(1000);
  WriteFile(server.root() + "f.bin", data);
  Connection c(server.port());
  ASSERT_TRUE(c.Send(Head("GET /file=f.bin&userid=dock", {"KRV-CMD: 1 "})));
  ResponseHead h = c.ReadHead();
  ASSERT_TRUE(h.complete);
  EXPECT_EQ(h.lines[0], "HTTP/1.1 200 OK");
  EXPECT_EQ(h.Header("Return-Code"), k.return_code);
  EXPECT_EQ(h.Header("Content-Length"), k.content_length);
  std::string body;
  EXPECT_TRUE(c.ReadToClose(&body));
  EXPECT_TRUE(body == data.substr(0, k.body)) << body.size() << " bytes";
  EXPECT_EQ(ReadFile(server.root() + "f.bin"), data);
}

INSTANTIATE_TEST_SUITE_P(
    Options, WebServerDownloadFault,
    testing::Values(DownloadFault{"ReturnCode", {"--return-code", "12"}, "12", "0", 0},
                    // Values that are no number go out as given, for the clients that must
                    // refuse them.
                    DownloadFault{"ReturnCodeText", {"--return-code", "abc"}, "abc", "0", 0},
                    DownloadFault{"ReturnCodeEmpty", {"--return-code", ""}, "", "0", 0},
                    DownloadFault{"NoReturnCode", {"--no-return-code"}, std::nullopt, "1000", 1000},
                    DownloadFault{"NoContentLength", {"--no-content-length"}, "0", std::nullopt,
                                  1000},
                    DownloadFault{"ShortBody", {"--short-body", "600"}, "0", "1000", 600},
                    DownloadFault{"ContentLengthTooSmall", {"--content-length", "5"}, "0", "5",
                                  1000},
                    DownloadFault{"ContentLengthTooLarge", {"--content-length", "99999"}, "0",
                                  "99999", 1000}),
    [](const testing::TestParamInfo<DownloadFault>& info) {
      return std::string(info.param.name);
    });

struct UploadFault {
  const char* name;
  std::vector<std::string> options;
  const char* open;
  const char* file_name;  // the File-Name of the first answer
  bool closes;            // the connection closes after the first answer
  const char* send;       // the second request line (when it stays open)
  const char* call_no;
  const char* stored;  // under the root
};

void PrintTo(const UploadFault& c, std::ostream* os) { *os << c.name; }

class WebServerUploadFault : public testing::TestWithParam<UploadFault> {};

TEST_P(WebServerUploadFault, AnswersAndStore) {
  const UploadFault& k = GetParam();
  WebServer server(k.options);
  Connection c(server.port());
  ASSERT_TRUE(c.Send(OpenHead(k.open)));
  ResponseHead opened = c.ReadHead();
  ASSERT_TRUE(opened.complete);
  EXPECT_EQ(opened.Header("Return-Code"), "0");
  EXPECT_EQ(opened.Header("File-Name"), k.file_name);
  if (k.closes) {
    EXPECT_TRUE(c.ClosesQuietly());
    EXPECT_EQ(Names(server.root()), std::set<std::string>{});
    return;
  }
  ASSERT_TRUE(c.Send(BodyHead(k.send, 4) + "data"));
  ResponseHead stored = c.ReadHead();
  EXPECT_EQ(stored.Header("Return-Code"), "0");
  EXPECT_EQ(stored.Header("Call-No"), k.call_no);
  EXPECT_EQ(ReadFile(server.root() + k.stored), "data");
}

INSTANTIATE_TEST_SUITE_P(
    Options, WebServerUploadFault,
    testing::Values(
        UploadFault{"FileNameForOpeny", {"--file-name", "X123.DAT"}, "POST /openy=&userid=dock",
                    "X123.DAT", false, "POST /order=X123.DAT&userid=dock", "1",
                    "orders/X123.DAT"},
        // Also on a file upload, which gets no File-Name otherwise; a long name as well, since
        // the client refuses one of 32 characters or more.
        UploadFault{"FileNameForOpen",
                    {"--file-name", "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345"},
                    "POST /open=up.bin&userid=dock",
                    "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345",
                    false,
                    "POST /file=ABCDEFGHIJKLMNOPQRSTUVWXYZ012345&userid=dock",
                    "1",
                    "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345"},
        UploadFault{"CallNo", {"--call-no", "57"}, "POST /openx=ORD.DAT&userid=dock", "ORD.DAT",
                    false, "POST /order=ORD.DAT&userid=dock", "57", "orders/ORD.DAT"},
        UploadFault{"CloseAfterOpen", {"--close-after-open"}, "POST /openy=&userid=dock",
                    "A000001.DAT", true, nullptr, nullptr, nullptr}),
    [](const testing::TestParamInfo<UploadFault>& info) { return std::string(info.param.name); });

// --drop-after-store N: the first N uploads are stored whole and their final answer never
// comes (the connection just ends); later ones are answered as always.
TEST(WebServerDropAfterStore, StoresThenEndsWithoutTheAnswer) {
  WebServer server({"--drop-after-store", "1"});
  for (int n = 1; n <= 2; ++n) {
    SCOPED_TRACE(n);
    Connection c(server.port());
    ASSERT_TRUE(c.Send(OpenHead("POST /openy=&userid=dock")));
    const std::string name = "A00000" + std::to_string(n) + ".DAT";
    EXPECT_EQ(c.ReadHead().Header("File-Name"), name);
    ASSERT_TRUE(c.Send(BodyHead("POST /order=" + name + "&userid=dock", 4) + "dat" +
                       std::to_string(n)));
    if (n == 1) {
      EXPECT_TRUE(c.ClosesQuietly());
    } else {
      EXPECT_EQ(c.ReadHead().Header("Call-No"), "2");
    }
    EXPECT_EQ(ReadFile(server.root() + "orders/" + name), "dat" + std::to_string(n));
  }
  EXPECT_TRUE(server.WaitForEvent("response dropped (--drop-after-store)")) << server.Events();
}

// --stall holds back every answer, --stall-order only the final answer of an upload (the
// first comes at once, well inside the stall).
TEST(WebServerStall, StallHoldsEveryAnswer) {
  constexpr long kStallMs = 1500;
  WebServer server({"--stall", std::to_string(kStallMs)});
  Connection c(server.port());
  const auto start = Clock::now();
  ASSERT_TRUE(c.Send(OpenHead("POST /openy=&userid=dock")));
  EXPECT_EQ(c.ReadHead().Header("Return-Code"), "0");
  EXPECT_GE(ElapsedMs(start), kStallMs);
  const auto sent = Clock::now();
  ASSERT_TRUE(c.Send(BodyHead("POST /order=A000001.DAT&userid=dock", 2) + "ok"));
  EXPECT_EQ(c.ReadHead().Header("Return-Code"), "0");
  EXPECT_GE(ElapsedMs(sent), kStallMs);
}

TEST(WebServerStall, StallOrderHoldsOnlyTheFinalUploadAnswer) {
  constexpr long kStallMs = 3000;
  WebServer server({"--stall-order", std::to_string(kStallMs)});
  Answer listing = Ask(server, Head("GET /dir=ftpdir&userid=dock", {"KRV-CMD: 2 "}));
  EXPECT_EQ(listing.ReturnCode(), 0);
  Connection c(server.port());
  const auto start = Clock::now();
  ASSERT_TRUE(c.Send(OpenHead("POST /openy=&userid=dock")));
  EXPECT_EQ(c.ReadHead().Header("Return-Code"), "0");
  EXPECT_LT(ElapsedMs(start), kStallMs);
  const auto sent = Clock::now();
  ASSERT_TRUE(c.Send(BodyHead("POST /order=A000001.DAT&userid=dock", 2) + "ok"));
  ResponseHead h = c.ReadHead();
  EXPECT_EQ(h.Header("Call-No"), "1");
  EXPECT_GE(ElapsedMs(sent), kStallMs);
  // The order is stored before the wait: the client's forward is slow, not lost.
  EXPECT_EQ(ReadFile(server.root() + "orders/A000001.DAT"), "ok");
}

// --stall-body sends part of a body and then nothing, without closing; --endless-head sends
// header lines for as long as the client reads; --body-unread never reads an upload's body.
TEST(WebServerStall, StallBodyHoldsTheConnectionAfterPartOfTheBody) {
  WebServer server({"--stall-body", "300"});
  const std::string data = Pattern(1000);
  WriteFile(server.root() + "f.bin", data);
  Connection c(server.port());
  ASSERT_TRUE(c.Send(Head("GET /file=f.bin&userid=dock", {"KRV-CMD: 1 "})));
  ResponseHead h = c.ReadHead();
  ASSERT_TRUE(h.complete);
  EXPECT_EQ(h.Header("Content-Length"), "1000");
  EXPECT_TRUE(c.ReadBody(300) == data.substr(0, 300));
  EXPECT_TRUE(c.StaysOpenAndQuiet());
  EXPECT_TRUE(server.WaitForEvent("body stops after 300 of 1000 bytes")) << server.Events();
}

TEST(WebServerStall, EndlessHeadNeverEnds) {
  WebServer server({"--endless-head"});
  Connection c(server.port());
  ASSERT_TRUE(c.Send(Head("GET /dir=ftpdir&userid=dock", {"KRV-CMD: 2 "})));
  const std::string head = c.ReadBody(1u << 20);
  ASSERT_EQ(head.size(), 1u << 20) << "a megabyte and still going";
  EXPECT_EQ(head.substr(0, 35), "HTTP/1.1 200 OK\r\nX-More: and more\r\n");
  EXPECT_EQ(head.find("\r\n\r\n"), std::string::npos) << "the empty line never comes";
}

TEST(WebServerStall, BodyUnreadFillsTheClientsBuffers) {
  WebServer server({"--body-unread"});
  Connection c(server.port());
  ASSERT_TRUE(c.Send(OpenHead("POST /open=up.bin&userid=dock")));
  ASSERT_EQ(c.ReadHead().Header("Return-Code"), "0");
  const size_t size = 256u << 20;
  ASSERT_TRUE(c.Send(BodyHead("POST /file=up.bin&userid=dock", size)));
  // Sends until the socket stays full; a server that read would take all 256 MiB.
  const std::string chunk(64 * 1024, 'x');
  size_t sent = 0;
  while (sent < size && c.SendSome(chunk, kQuietMs)) sent += chunk.size();
  EXPECT_LT(sent, 16u << 20);
  EXPECT_TRUE(server.WaitForEvent("POST /file=up.bin&userid=dock HTTP/1.1: body never read"))
      << server.Events();
  EXPECT_FALSE(Exists(server.root() + "up.bin"));
}

// --- the heads log and the connection ------------------------------------------------------

// The log holds each head exactly as it came: lines with and without their blank before
// CR LF, a byte that is no UTF-8, a header line of 20000 characters, a head sent one byte at a
// time, and no body byte.
TEST(WebServerHeads, LoggedByteForByte) {
  WebServer server;
  const std::string dir = Head("GET /dir=ftpdir&userid=dock", {"KRV-CMD: 2 ", "X-Odd:\t\xff "});
  const std::string exec = Head("POST /exec=prog&userid=dock",
                                {"Exec-Parms: " + std::string(20000, 'p') + " ", "KRV-CMD: 8 "});
  const std::string open = OpenHead("POST /open=up.bin&userid=dock");
  const std::string body = "\r\n\r\nbody that looks like a head\r\n\r\n";
  const std::string store = BodyHead("POST /file=up.bin&userid=dock", body.size());
  {
    Connection c(server.port());
    for (char byte : dir) ASSERT_TRUE(c.Send(std::string(1, byte)));
    EXPECT_EQ(c.ReadHead().Header("Return-Code"), "0");
  }
  EXPECT_EQ(Ask(server, exec).ReturnCode(), 0);
  {
    Connection c(server.port());
    ASSERT_TRUE(c.Send(open));
    EXPECT_EQ(c.ReadHead().Header("Return-Code"), "0");
    ASSERT_TRUE(c.Send(store + body));
    EXPECT_EQ(c.ReadHead().Header("Return-Code"), "0");
  }
  EXPECT_EQ(ReadFile(server.root() + "up.bin"), body);
  EXPECT_TRUE(server.Heads() == dir + exec + open + store);
  EXPECT_EQ(server.Requests(), (std::vector<std::string>{dir, exec, open, store}));
  EXPECT_TRUE(server.WaitForEvent("file up.bin stored (" + std::to_string(body.size()) +
                                  " bytes) from user dock"))
      << server.Events();
}

// A head that does not end within 64 KiB closes the connection and is not logged; the server
// goes on serving.
TEST(WebServerHeads, OverlongHeadClosesTheConnection) {
  WebServer server;
  Connection c(server.port());
  ASSERT_TRUE(c.Send("GET /dir=ftpdir&userid=dock HTTP/1.1\r\nX-Long: " +
                     std::string(70 * 1024, 'x')));
  std::string rest;
  EXPECT_TRUE(c.ReadToClose(&rest));
  EXPECT_EQ(rest, "");
  EXPECT_TRUE(server.WaitForEvent("request head longer than 65536 bytes")) << server.Events();
  EXPECT_EQ(server.Heads(), "");
  EXPECT_EQ(Ask(server, Head("GET /dir=ftpdir&userid=dock")).ReturnCode(), 0);
}

// --keep-open: every answer leaves the connection open for the next request, an empty body
// included, as an HTTP/1.1 server may; the connection ends when the client closes.
TEST(WebServerKeepOpen, EveryAnswerLeavesTheConnectionOpen) {
  WebServer server({"--keep-open"});
  WriteFile(server.root() + "empty.dat", "");
  WriteFile(server.root() + "full.dat", "bytes");
  Connection c(server.port());
  const struct {
    std::string request, length, body;
  } steps[] = {
      {"GET /file=empty.dat&userid=dock", "0", ""},
      {"GET /file=full.dat&userid=dock", "5", "bytes"},
      {"POST /delete=full.dat&userid=dock", "0", ""},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.request);
    ASSERT_TRUE(c.Send(Head(step.request)));
    ResponseHead h = c.ReadHead();
    ASSERT_TRUE(h.complete);
    EXPECT_EQ(h.Header("Return-Code"), "0");
    EXPECT_EQ(h.Header("Content-Length"), step.length);
    EXPECT_EQ(c.ReadBody(step.body.size()), step.body);
    EXPECT_TRUE(c.StaysOpenAndQuiet());
  }
  EXPECT_FALSE(Exists(server.root() + "full.dat"));
}

// SIGINT (SIGTERM in every other test's end) stops the server at once, also while it holds
// back an answer, with exit status 0.
TEST(WebServerLifecycle, SignalEndsItAtOnceWhileAnAnswerWaits) {
  WebServer server({"--stall", "60000"});
  Connection c(server.port());
  ASSERT_TRUE(c.Send(Head("GET /dir=ftpdir&userid=dock")));
  ASSERT_TRUE(server.WaitForEvent("dir ftpdir listed")) << server.Events();
  EXPECT_EQ(server.Stop(SIGINT, 10s), 0);
  EXPECT_TRUE(c.ClosesQuietly());
}

}  // namespace
