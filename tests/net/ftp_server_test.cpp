// The test FTP server itself, driven through real sockets on 127.0.0.1 by a tiny FTP client
// written here: the dialect dockrun's client relies on (CIPHER log-in, QUIT confirmation,
// sized 150 replies, databin uploads, server-side copies) and the misbehaviours that the
// client's tests ask for.
#include "support/ftp_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "support/temp_dir.h"

namespace {

using testing_support::Exists;
using testing_support::FtpServer;
using testing_support::ReadFile;
using testing_support::WriteFile;

constexpr int kReadTimeoutMs = 5000;  // a reply or a data block that is due
constexpr int kQuietMs = 400;         // how long "nothing comes" is watched

class Socket {
 public:
  explicit Socket(int fd = -1) : fd_(fd) {}
  ~Socket() { Close(); }
  Socket(Socket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Socket& operator=(Socket&& other) noexcept {
    Close();
    fd_ = std::exchange(other.fd_, -1);
    return *this;
  }
  int fd() const { return fd_; }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

sockaddr_in Loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

Socket ConnectLoopback(int port) {
  Socket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in a = Loopback(port);
  if (::connect(s.fd(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) s.Close();
  return s;
}

// A listening socket on a free port of 8010-8999, the range the client's active mode uses
// (less its first ports, which the client's own rotation test needs).
Socket ListenInClientRange(int* port) {
  const int start = ::getpid() % 990;  // parallel test programs start apart
  for (int i = 0; i < 990; ++i) {
    const int p = 8010 + (start + i) % 990;
    Socket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a = Loopback(p);
    if (::bind(s.fd(), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::listen(s.fd(), 1) == 0) {
      *port = p;
      return s;
    }
  }
  return Socket();
}

// One receive with a time-out: bytes appended to *out; 0 on the peer's close, -1 on time-out
// or error.
ssize_t RecvSome(int fd, std::string* out, int timeout_ms) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, timeout_ms) <= 0) return -1;
  char buf[4096];
  ssize_t n = ::recv(fd, buf, sizeof buf, 0);
  if (n > 0) out->append(buf, static_cast<size_t>(n));
  return n;
}

struct Received {
  std::string bytes;
  bool closed = false;  // the peer closed; false: it went quiet for the whole wait
};

// Everything until the peer closes, or until nothing came for timeout_ms.
Received ReadUntilQuiet(int fd, int timeout_ms) {
  Received r;
  for (;;) {
    ssize_t n = RecvSome(fd, &r.bytes, timeout_ms);
    if (n == 0) r.closed = true;
    if (n <= 0) return r;
  }
}

bool SendAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

int CodeOf(const std::string& line) {
  if (line.size() < 3 || !isdigit(line[0]) || !isdigit(line[1]) || !isdigit(line[2])) return -1;
  return std::stoi(line.substr(0, 3));
}

// The first parenthesised group of a line, as dockrun's client finds it: the first ")" and
// the last "(" before it.
std::string FirstGroup(const std::string& line) {
  size_t close = line.find(')');
  if (close == std::string::npos) return "";
  size_t open = line.rfind('(', close);
  return open == std::string::npos ? "" : line.substr(open + 1, close - open - 1);
}

// The data port a 227 reply names, -1 when it names none. The address part is not used:
// like dockrun's client, the tests connect to the control connection's address.
int PasvPort(const std::string& line) {
  int n[6] = {};
  if (std::sscanf(FirstGroup(line).c_str(), "%d,%d,%d,%d,%d,%d", &n[0], &n[1], &n[2], &n[3], &n[4],
                  &n[5]) != 6)
    return -1;
  return n[4] * 256 + n[5];
}

// The control connection of the tiny client: command lines out, reply lines in.
class Control {
 public:
  explicit Control(int port) : sock_(ConnectLoopback(port)) {}
  bool connected() const { return sock_.fd() >= 0; }

  // The lines of one reply, without CR LF. It ends with a line of three digits and a blank;
  // fewer lines (or none) when the server closes or goes quiet first.
  std::vector<std::string> Reply() {
    std::vector<std::string> lines;
    for (;;) {
      size_t lf;
      while ((lf = pending_.find('\n')) == std::string::npos)
        if (RecvSome(sock_.fd(), &pending_, kReadTimeoutMs) <= 0) return lines;
      std::string line = pending_.substr(0, lf);
      pending_.erase(0, lf + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line);
      if (CodeOf(line) >= 0 && line.size() > 3 && line[3] == ' ') return lines;
    }
  }
  // The last line of the reply ("" when none came).
  std::string Line() {
    std::vector<std::string> lines = Reply();
    return lines.empty() ? "" : lines.back();
  }
  void Send(const std::string& line) { ASSERT_TRUE(SendAll(sock_.fd(), line + "\r\n")) << line; }
  // Sends a command and returns the last line of its reply.
  std::string Command(const std::string& line) {
    Send(line);
    return Line();
  }
  int Code(const std::string& line) { return CodeOf(Command(line)); }
  // What comes on the control connection until the server closes or goes quiet.
  Received Rest(int timeout_ms = kQuietMs) {
    Received r = ReadUntilQuiet(sock_.fd(), timeout_ms);
    r.bytes.insert(0, pending_);
    pending_.clear();
    return r;
  }

  // Logged in with the server's default account and the image type set.
  void LogIn() {
    ASSERT_EQ(CodeOf(Line()), 220);
    ASSERT_EQ(Code("USER dock"), 331);
    ASSERT_EQ(Code("PASS dock"), 230);
    ASSERT_EQ(Code("TYPE I"), 200);
  }
  // A passive data connection: PASV, then a connect to the port the 227 reply names.
  Socket Passive() {
    std::string line = Command("PASV");
    EXPECT_EQ(CodeOf(line), 227) << line;
    int port = PasvPort(line);
    if (port < 0) {
      ADD_FAILURE() << "no address in " << line;
      return Socket();
    }
    return ConnectLoopback(port);
  }

 private:
  Socket sock_;
  std::string pending_;
};

// --- log-in -------------------------------------------------------------------------------

// One log-in dialogue: the server's options, then each command with the code it must get.
struct LogInCase {
  const char* name;
  std::vector<std::string> options;
  std::vector<std::pair<std::string, int>> dialogue;
};

void PrintTo(const LogInCase& c, std::ostream* os) { *os << c.name; }

class LogInTest : public testing::TestWithParam<LogInCase> {};

TEST_P(LogInTest, EachCommandGetsItsCode) {
  FtpServer server(GetParam().options);
  Control c(server.port());
  ASSERT_TRUE(c.connected());
  ASSERT_EQ(CodeOf(c.Line()), 220);
  std::vector<std::string> sent;
  for (const auto& [command, code] : GetParam().dialogue) {
    std::string line = c.Command(command);
    EXPECT_EQ(CodeOf(line), code) << command << " -> " << line;
    sent.push_back(command);
  }
  // Every line reaches the log as sent, secrets included.
  EXPECT_EQ(server.Commands(), sent);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LogInTest,
    testing::Values(
        LogInCase{"Plain", {}, {{"USER dock", 331}, {"PASS dock", 230}, {"TYPE I", 200}}},
        LogInCase{"WrongPassword", {}, {{"USER dock", 331}, {"PASS nope", 530}, {"TYPE I", 530}}},
        LogInCase{"UnknownUser", {}, {{"USER eve", 331}, {"PASS dock", 530}}},
        LogInCase{"Cipher",
                  {"--cipher", "sesame"},
                  {{"USER dock", 331},
                   {"PASS dock", 231},
                   {"TYPE I", 530},
                   {"CIPHER sesame", 230},
                   {"TYPE I", 200}}},
        LogInCase{"WrongCipher",
                  {"--cipher", "sesame"},
                  {{"USER dock", 331}, {"PASS dock", 231}, {"CIPHER open", 530}, {"TYPE I", 530}}},
        LogInCase{"CipherWithoutPass", {"--cipher", "sesame"}, {{"CIPHER sesame", 503}}},
        LogInCase{"CipherAgain",
                  {"--cipher", "sesame", "--cipher-again"},
                  {{"USER dock", 331}, {"PASS dock", 231}, {"CIPHER sesame", 231}}},
        LogInCase{
            "LogInCode220",
            {"--login-code", "220", "--cipher", "sesame"},
            {{"USER dock", 331}, {"PASS dock", 231}, {"CIPHER sesame", 220}, {"TYPE I", 200}}},
        LogInCase{"UserLogsIn", {"--user-logs-in"}, {{"USER dock", 230}, {"TYPE I", 200}}},
        LogInCase{"RefusePass", {"--refuse-pass"}, {{"USER dock", 331}, {"PASS dock", 530}}},
        LogInCase{"RefuseType",
                  {"--refuse-type"},
                  {{"USER dock", 331}, {"PASS dock", 230}, {"TYPE I", 504}}},
        LogInCase{"OtherAccount",
                  {"--user", "ann", "--password", "pw"},
                  {{"USER ann", 331}, {"PASS pw", 230}}}),
    [](const testing::TestParamInfo<LogInCase>& info) { return std::string(info.param.name); });

// The confirmation is the 14 characters after "230 " of the CIPHER reply; by default
// CONF- and the session number in 9 digits, so a second connection gets a new one.
TEST(FtpServerConfirmation, CipherReplyCarriesTheSessionsConfirmation) {
  FtpServer server({"--cipher", "sesame"});
  for (const char* expected : {"CONF-000000001", "CONF-000000002"}) {
    Control c(server.port());
    ASSERT_EQ(CodeOf(c.Line()), 220);
    ASSERT_EQ(c.Code("USER dock"), 331);
    ASSERT_EQ(c.Code("PASS dock"), 231);
    std::string line = c.Command("CIPHER sesame");
    ASSERT_GE(line.size(), 19u) << line;
    EXPECT_EQ(line.substr(0, 4), "230 ");
    EXPECT_EQ(line.substr(4, 14), expected) << line;
    EXPECT_EQ(line[18], ' ') << line;
  }
}

TEST(FtpServerConfirmation, ConfirmOptionGivesTheTextAfterTheCode) {
  FtpServer server({"--cipher", "sesame", "--confirm", "ABCDEFGHIJKLMNOPQRST"});
  Control c(server.port());
  ASSERT_EQ(CodeOf(c.Line()), 220);
  ASSERT_EQ(c.Code("USER dock"), 331);
  ASSERT_EQ(c.Code("PASS dock"), 231);
  EXPECT_EQ(c.Command("CIPHER sesame").substr(0, 24), "230 ABCDEFGHIJKLMNOPQRST");
}

// "Conf. #" stands right after the first 12 characters of the QUIT reply, followed by the
// session number; the server then closes. Also before a log-in.
TEST(FtpServerQuit, ConfirmationNumberAfterTwelveCharacters) {
  FtpServer server;
  const std::pair<const char*, bool> sessions[] = {{"00001", true}, {"00002", false}};
  for (const auto& [number, logged_in] : sessions) {
    Control c(server.port());
    if (logged_in) {
      ASSERT_NO_FATAL_FAILURE(c.LogIn());
    } else {
      ASSERT_EQ(CodeOf(c.Line()), 220);
    }
    std::string line = c.Command("QUIT");
    EXPECT_EQ(CodeOf(line), 221) << line;
    EXPECT_EQ(line.find("Conf. #"), 12u) << line;
    EXPECT_EQ(line.substr(19), number) << line;
    Received rest = c.Rest(kReadTimeoutMs);
    EXPECT_TRUE(rest.closed);
    EXPECT_EQ(rest.bytes, "");
  }
}

TEST(FtpServerQuit, QuitTextReplacesTheWholeText) {
  FtpServer server({"--quit-text", "Bye. Conf. #77"});
  Control c(server.port());
  ASSERT_EQ(CodeOf(c.Line()), 220);
  EXPECT_EQ(c.Command("QUIT"), "221 Bye. Conf. #77");
}

// --- shapes of replies -------------------------------------------------------------------

TEST(FtpServerReplies, MultilineGreetingAndUserReply) {
  FtpServer server({"--multiline-greeting", "--multiline-user"});
  Control c(server.port());
  std::vector<std::string> greeting = c.Reply();
  ASSERT_EQ(greeting.size(), 3u);
  EXPECT_EQ(greeting[0].substr(0, 4), "220-");
  EXPECT_EQ(greeting[1].substr(0, 4), "220-");
  EXPECT_EQ(greeting[2].substr(0, 4), "220 ");
  c.Send("USER dock");
  std::vector<std::string> user = c.Reply();
  ASSERT_EQ(user.size(), 3u);
  EXPECT_EQ(user[0].substr(0, 4), "331-");
  // The middle line: three blanks, then text. No number may follow the blanks: the client
  // skips leading blanks before it reads a code.
  ASSERT_GT(user[1].size(), 3u);
  EXPECT_EQ(user[1].substr(0, 3), "   ");
  EXPECT_FALSE(isdigit(user[1][3]) || user[1][3] == ' ') << user[1];
  EXPECT_EQ(user[2].substr(0, 4), "331 ");
  EXPECT_EQ(c.Code("PASS dock"), 230);
}

// Every reply byte comes on its own, MS milliseconds after the one before.
TEST(FtpServerReplies, BytewiseRepliesAreSpacedAndIntact) {
  constexpr int kMs = 10;
  FtpServer server({"--bytewise-replies", std::to_string(kMs)});
  Control c(server.port());
  auto start = std::chrono::steady_clock::now();
  std::string greeting = c.Line();
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(greeting, "220 dockrun test FTP server ready.");
  // The first byte goes out at once; each further one (CR LF included) waits its turn.
  EXPECT_GE(took, std::chrono::milliseconds((greeting.size() + 1) * kMs * 9 / 10));
  EXPECT_EQ(c.Code("USER dock"), 331);
  EXPECT_EQ(c.Code("PASS dock"), 230);
  std::string quit = c.Command("QUIT");
  EXPECT_EQ(quit.find("Conf. #"), 12u) << quit;
  // The close waits until the last byte is out.
  EXPECT_TRUE(c.Rest(kReadTimeoutMs).closed);
}

struct GreetingCase {
  int code;
  bool closes;
};

void PrintTo(const GreetingCase& c, std::ostream* os) { *os << "greeting " << c.code; }

class GreetingTest : public testing::TestWithParam<GreetingCase> {};

TEST_P(GreetingTest, CodeAndWhatFollows) {
  FtpServer server({"--greeting", std::to_string(GetParam().code)});
  Control c(server.port());
  EXPECT_EQ(CodeOf(c.Line()), GetParam().code);
  if (GetParam().closes) {
    Received rest = c.Rest(kReadTimeoutMs);
    EXPECT_TRUE(rest.closed);
    EXPECT_EQ(rest.bytes, "");
  } else {
    EXPECT_EQ(c.Code("USER dock"), 331);
    EXPECT_EQ(c.Code("PASS dock"), 230);
  }
}

INSTANTIATE_TEST_SUITE_P(Codes, GreetingTest,
                         testing::Values(GreetingCase{120, false}, GreetingCase{331, false},
                                         GreetingCase{421, true}, GreetingCase{530, true}),
                         [](const testing::TestParamInfo<GreetingCase>& info) {
                           return std::to_string(info.param.code);
                         });

// --silent never answers the command, --hangup closes on it.
TEST(FtpServerReplies, SilentCommandAndHangup) {
  FtpServer server({"--silent", "TYPE", "--hangup", "CWD"});
  Control c(server.port());
  ASSERT_EQ(CodeOf(c.Line()), 220);
  ASSERT_EQ(c.Code("USER dock"), 331);
  ASSERT_EQ(c.Code("PASS dock"), 230);
  c.Send("TYPE I");
  Received silence = c.Rest();
  EXPECT_FALSE(silence.closed);
  EXPECT_EQ(silence.bytes, "");
  EXPECT_EQ(c.Code("NOOP"), 200);
  c.Send("CWD /");
  Received rest = c.Rest(kReadTimeoutMs);
  EXPECT_TRUE(rest.closed);
  EXPECT_EQ(rest.bytes, "");
}

// --half-reply answers the command with the first line of a multi-line reply and nothing
// after it; --endless-greeting greets with continuation lines for as long as one reads.
TEST(FtpServerReplies, HalfReplyAndEndlessGreeting) {
  {
    FtpServer server({"--half-reply", "CWD:250"});
    Control c(server.port());
    ASSERT_NO_FATAL_FAILURE(c.LogIn());
    c.Send("CWD /");
    Received rest = c.Rest();
    EXPECT_EQ(rest.bytes, "250-CWD accepted, the reply goes on\r\n");
    EXPECT_FALSE(rest.closed);
  }
  FtpServer server({"--endless-greeting"});
  Socket s = ConnectLoopback(server.port());
  std::string got;
  while (got.size() < (1u << 20) && RecvSome(s.fd(), &got, kReadTimeoutMs) > 0) {
  }
  ASSERT_GE(got.size(), 1u << 20) << "a megabyte and still going";
  EXPECT_EQ(got.substr(0, 16), "220-and more\r\n22");
  EXPECT_EQ(got.find("220 "), std::string::npos) << "no last line";
}

// --- data transfers ----------------------------------------------------------------------

// Bytes that a text-mode transfer would change: CR, LF, NUL, every byte value.
std::string BinaryData(size_t size) {
  std::string data;
  for (size_t i = 0; i < size; ++i) data.push_back(static_cast<char>((i * 7 + i / 256) % 256));
  return data;
}

Socket Accept(int listener) {
  pollfd p{listener, POLLIN, 0};
  if (::poll(&p, 1, kReadTimeoutMs) != 1) return Socket();
  return Socket(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
}

TEST(FtpServerTransfers, PassiveListThenRetrieveWithTheSizeFirst) {
  FtpServer server;
  // Parentheses in the name must not make a group before the size.
  const std::string data = BinaryData(5000);
  WriteFile(server.root() + "pic(1).bin", data);
  Control c(server.port());
  ASSERT_NO_FATAL_FAILURE(c.LogIn());

  Socket list = c.Passive();
  ASSERT_GE(list.fd(), 0);
  std::string line = c.Command("LIST");
  EXPECT_EQ(CodeOf(line), 150) << line;
  Received listing = ReadUntilQuiet(list.fd(), kReadTimeoutMs);
  EXPECT_TRUE(listing.closed);
  EXPECT_NE(listing.bytes.find(" pic(1).bin\r\n"), std::string::npos) << listing.bytes;
  EXPECT_EQ(CodeOf(c.Line()), 226);

  Socket d = c.Passive();
  ASSERT_GE(d.fd(), 0);
  line = c.Command("RETR pic(1).bin");
  EXPECT_EQ(CodeOf(line), 150) << line;
  EXPECT_EQ(FirstGroup(line), "5000 bytes") << line;
  Received got = ReadUntilQuiet(d.fd(), kReadTimeoutMs);
  EXPECT_TRUE(got.closed);
  EXPECT_TRUE(got.bytes == data) << got.bytes.size() << " bytes";
  EXPECT_EQ(CodeOf(c.Line()), 226);
}

// The 227 reply may name another address; the data port still answers on the control
// connection's address, where dockrun's client goes.
TEST(FtpServerTransfers, PasvAddressIsOnlyNamed) {
  FtpServer server({"--pasv-address", "10.0.0.5"});
  WriteFile(server.root() + "a.txt", "alpha");
  Control c(server.port());
  ASSERT_NO_FATAL_FAILURE(c.LogIn());
  std::string line = c.Command("PASV");
  EXPECT_EQ(FirstGroup(line).substr(0, 9), "10,0,0,5,") << line;
  ASSERT_GT(PasvPort(line), 0) << line;
  Socket d = ConnectLoopback(PasvPort(line));
  ASSERT_GE(d.fd(), 0);
  EXPECT_EQ(FirstGroup(c.Command("RETR a.txt")), "5 bytes");
  EXPECT_EQ(ReadUntilQuiet(d.fd(), kReadTimeoutMs).bytes, "alpha");
  EXPECT_EQ(CodeOf(c.Line()), 226);
}

// PORT to a port of 8000-8999 on this PC: the server connects there for RETR and STOR.
TEST(FtpServerTransfers, ActiveRetrieveAndStore) {
  FtpServer server;
  const std::string data = BinaryData(70000);
  WriteFile(server.root() + "big.bin", data);
  Control c(server.port());
  ASSERT_NO_FATAL_FAILURE(c.LogIn());
  int port = 0;
  Socket listener = ListenInClientRange(&port);
  ASSERT_GE(listener.fd(), 0);
  const std::string port_command =
      "PORT 127,0,0,1," + std::to_string(port / 256) + "," + std::to_string(port % 256);

  ASSERT_EQ(c.Code(port_command), 200);
  std::string line = c.Command("RETR big.bin");
  EXPECT_EQ(FirstGroup(line), "70000 bytes") << line;
  Socket in = Accept(listener.fd());
  ASSERT_GE(in.fd(), 0);
  Received got = ReadUntilQuiet(in.fd(), kReadTimeoutMs);
  EXPECT_TRUE(got.closed);
  EXPECT_TRUE(got.bytes == data) << got.bytes.size() << " bytes";
  EXPECT_EQ(CodeOf(c.Line()), 226);

  ASSERT_EQ(c.Code(port_command), 200);
  EXPECT_EQ(c.Code("STOR up.bin"), 150);
  Socket out = Accept(listener.fd());
  ASSERT_GE(out.fd(), 0);
  ASSERT_TRUE(SendAll(out.fd(), data));
  out.Close();
  EXPECT_EQ(CodeOf(c.Line()), 226);
  EXPECT_TRUE(ReadFile(server.root() + "up.bin") == data);
}

// "STOR " and "STOR" alone store into databin/ under names of the server's own, numbered
// from 0001; the log keeps each line exactly as sent.
TEST(FtpServerTransfers, StoreWithoutNameLandsInDatabin) {
  FtpServer server;
  Control c(server.port());
  ASSERT_NO_FATAL_FAILURE(c.LogIn());
  const std::pair<std::string, std::string> uploads[] = {{"STOR ", "first upload"}, {"STOR", ""}};
  for (const auto& [command, payload] : uploads) {
    // As dockrun's client does: the data connection stands before the reply is read.
    Socket d = c.Passive();
    ASSERT_GE(d.fd(), 0);
    EXPECT_EQ(c.Code(command), 150) << "[" << command << "]";
    ASSERT_TRUE(SendAll(d.fd(), payload));
    d.Close();
    EXPECT_EQ(CodeOf(c.Line()), 226) << "[" << command << "]";
  }
  EXPECT_EQ(ReadFile(server.root() + "databin/upload-0001.dat"), "first upload");
  ASSERT_TRUE(Exists(server.root() + "databin/upload-0002.dat"));
  EXPECT_EQ(ReadFile(server.root() + "databin/upload-0002.dat"), "");
  EXPECT_EQ(server.Commands(), (std::vector<std::string>{"USER dock", "PASS dock", "TYPE I", "PASV",
                                                         "STOR ", "PASV", "STOR"}));
}

TEST(FtpServerTransfers, RefusedRetrieveAndStore) {
  FtpServer server({"--retr-refuse", "--stor-refuse"});
  WriteFile(server.root() + "a.txt", "alpha");
  Control c(server.port());
  ASSERT_NO_FATAL_FAILURE(c.LogIn());
  Socket d = c.Passive();
  EXPECT_EQ(c.Code("RETR a.txt"), 550);
  d = c.Passive();
  EXPECT_EQ(c.Code("STOR b.txt"), 550);
  EXPECT_FALSE(Exists(server.root() + "b.txt"));
}

// --- misbehaving data connections --------------------------------------------------------

TEST(FtpServerMisbehaviour, RetrieveStallsAfterSomeBytes) {
  FtpServer server({"--stall-after", "1000"});
  WriteFile(server.root() + "a.bin", BinaryData(5000));
  Control c(server.port());
  ASSERT_NO_FATAL_FAILURE(c.LogIn());
  Socket d = c.Passive();
  ASSERT_GE(d.fd(), 0);
  EXPECT_EQ(FirstGroup(c.Command("RETR a.bin")), "5000 bytes");
  Received got = ReadUntilQuiet(d.fd(), kQuietMs);
  EXPECT_EQ(got.bytes, BinaryData(1000));
  EXPECT_FALSE(got.closed);
  Received control = c.Rest();
  EXPECT_EQ(control.bytes, "");
  EXPECT_FALSE(control.closed);
  // The client gives up with ABOR; the server is still there to answer it.
  c.Send("ABOR");
  EXPECT_EQ(CodeOf(c.Line()), 426);
  EXPECT_EQ(CodeOf(c.Line()), 226);
  EXPECT_TRUE(ReadUntilQuiet(d.fd(), kReadTimeoutMs).closed);
}

TEST(FtpServerMisbehaviour, RetrieveClosesEverythingAfterSomeBytes) {
  FtpServer server({"--close-after", "1000"});
  WriteFile(server.root() + "a.bin", BinaryData(5000));
  Control c(server.port());
  ASSERT_NO_FATAL_FAILURE(c.LogIn());
  Socket d = c.Passive();
  ASSERT_GE(d.fd(), 0);
  EXPECT_EQ(FirstGroup(c.Command("RETR a.bin")), "5000 bytes");
  Received got = ReadUntilQuiet(d.fd(), kReadTimeoutMs);
  EXPECT_EQ(got.bytes, BinaryData(1000));
  EXPECT_TRUE(got.closed);
  Received control = c.Rest(kReadTimeoutMs);
  EXPECT_EQ(control.bytes, "");  // no final reply
  EXPECT_TRUE(control.closed);
}

TEST(FtpServerMisbehaviour, StoreIsNeverRead) {
  FtpServer server({"--stor-stall"});
  Control c(server.port());
  ASSERT_NO_FATAL_FAILURE(c.LogIn());
  Socket d = c.Passive();
  ASSERT_GE(d.fd(), 0);
  EXPECT_EQ(c.Code("STOR up.bin"), 150);
  // Send until the socket stays full; a server that reads would take all 256 MB.
  const std::string chunk(64 * 1024, 'x');
  size_t sent = 0;
  while (sent < 256u * 1024 * 1024) {
    pollfd p{d.fd(), POLLOUT, 0};
    if (::poll(&p, 1, kQuietMs) != 1) break;
    ssize_t n = ::send(d.fd(), chunk.data(), chunk.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  EXPECT_LT(sent, 256u * 1024 * 1024);
  EXPECT_GT(sent, 0u);
  Received control = c.Rest();
  EXPECT_EQ(control.bytes, "");
  EXPECT_FALSE(control.closed);
  ASSERT_TRUE(Exists(server.root() + "up.bin"));
  EXPECT_EQ(ReadFile(server.root() + "up.bin"), "");
}

// --- server-side copies ------------------------------------------------------------------

struct CopyCase {
  const char* command;
  bool target_exists;  // the target holds "old|" before
  const char* target_after;
  bool source_kept;
};

void PrintTo(const CopyCase& c, std::ostream* os) {
  *os << c.command << (c.target_exists ? " onto an old target" : " to a new target");
}

class ServerCopyTest : public testing::TestWithParam<CopyCase> {};

TEST_P(ServerCopyTest, AnsweredWith220) {
  const CopyCase& k = GetParam();
  FtpServer server;
  ::mkdir((server.root() + "sub").c_str(), 0755);
  WriteFile(server.root() + "sub/src.txt", "source");
  if (k.target_exists) WriteFile(server.root() + "dst.txt", "old|");
  Control c(server.port());
  ASSERT_NO_FATAL_FAILURE(c.LogIn());
  // Names resolve from the working directory, like every other file name.
  ASSERT_EQ(c.Code("CWD sub"), 250);
  std::string line = c.Command(std::string(k.command) + " src.txt ../dst.txt");
  EXPECT_EQ(CodeOf(line), 220) << line;
  EXPECT_EQ(ReadFile(server.root() + "dst.txt"), k.target_after);
  EXPECT_EQ(Exists(server.root() + "sub/src.txt"), k.source_kept);
  if (k.source_kept) {
    EXPECT_EQ(ReadFile(server.root() + "sub/src.txt"), "source");
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, ServerCopyTest,
                         testing::Values(CopyCase{"COPY", false, "source", true},
                                         CopyCase{"COPY", true, "source", true},
                                         CopyCase{"COPYDEL", true, "source", false},
                                         CopyCase{"APPEND", false, "source", true},
                                         CopyCase{"APPEND", true, "old|source", true},
                                         CopyCase{"APPDEL", true, "old|source", false}),
                         [](const testing::TestParamInfo<CopyCase>& info) {
                           return std::string(info.param.command) +
                                  (info.param.target_exists ? "OntoOld" : "ToNew");
                         });

// Refusals leave every file as it was, inside the root and outside it.
TEST(FtpServerCopies, RefusalsChangeNothing) {
  testing_support::TempDir outside;
  WriteFile(outside / "secret.txt", "secret");
  FtpServer server;
  WriteFile(server.root() + "src.txt", "source");
  ::mkdir((server.root() + "dir").c_str(), 0755);
  ASSERT_EQ(::symlink(outside.path().c_str(), (server.root() + "out").c_str()), 0);
  Control c(server.port());
  ASSERT_EQ(CodeOf(c.Line()), 220);
  EXPECT_EQ(c.Code("COPY src.txt x.txt"), 530);  // not logged in yet
  ASSERT_EQ(c.Code("USER dock"), 331);
  ASSERT_EQ(c.Code("PASS dock"), 230);
  const std::pair<const char*, int> refusals[] = {
      {"COPY missing.txt x.txt", 550},
      {"COPYDEL missing.txt x.txt", 550},
      {"APPEND src.txt src.txt", 550},
      {"APPDEL src.txt ./src.txt", 550},
      {"COPY src.txt dir", 550},
      {"COPY out/secret.txt x.txt", 550},
      {"COPYDEL src.txt out/y.txt", 550},
      {"COPY src.txt", 501},
      {"APPEND a b c", 501},
  };
  for (const auto& [command, code] : refusals) EXPECT_EQ(c.Code(command), code) << command;
  EXPECT_EQ(ReadFile(server.root() + "src.txt"), "source");
  EXPECT_FALSE(Exists(server.root() + "x.txt"));
  EXPECT_FALSE(Exists(outside / "y.txt"));
  EXPECT_EQ(ReadFile(outside / "secret.txt"), "secret");
}

}  // namespace
