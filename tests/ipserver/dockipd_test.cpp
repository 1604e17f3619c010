// The project's IP server (build/dockipd), driven over real loopback sockets by a small
// client written here from the shared packet code alone (never the client of src/ipserver):
// the exact bytes of replies, both transfer forms with their sequence bytes, the commands,
// the confinement to the tree, program loads, several clients at once, and the stop.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "base/strprintf.h"
#include "base/unique_fd.h"
#include "ipserver/packet.h"
#include "net/socket.h"
#include "support/elapsed.h"
#include "support/ip_server.h"
#include "support/proc_stats.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace {

using testing_support::Child;
using testing_support::DockipdBinary;
using testing_support::Exists;
using testing_support::IpServer;
using testing_support::Pattern;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kReplyMs = 10000;  // a reply that is due

using testing_support::ElapsedMs;

// One connection to the server.
class Link {
 public:
  Link() = default;
  explicit Link(base::UniqueFd fd) : fd_(std::move(fd)) {}
  int fd() const { return fd_.get(); }
  void Close() { fd_.reset(); }

  void Send(unsigned char seq, const std::string& payload) {
    EXPECT_EQ(ipserver::SendPacket(fd_.get(), seq, payload.data(), payload.size(), kReplyMs), 0) << payload;
  }
  // The next packet; false when none came.
  bool Read(unsigned char* seq, std::string* payload, int timeout_ms = kReplyMs) {
    return ipserver::ReadPacketFrom(fd_.get(), timeout_ms, ipserver::kMaxPayload, seq, payload) ==
           0;
  }
  void SendRaw(const std::string& bytes) {
    EXPECT_EQ(net::SockSendAll(fd_.get(), bytes.data(), static_cast<int>(bytes.size()), kReplyMs),
              net::kSockOk);
  }
  // n raw bytes, or fewer when the peer closes or nothing comes for timeout_ms.
  std::string ReceiveRaw(size_t n, int timeout_ms = kReplyMs) {
    std::string out;
    char buf[65536];
    while (out.size() < n) {
      int got = 0;
      const int want = static_cast<int>(std::min(sizeof buf, n - out.size()));
      if (net::SockRecv(fd_.get(), buf, want, timeout_ms, &got) != net::kSockOk || got == 0) break;
      out.append(buf, static_cast<size_t>(got));
    }
    return out;
  }
  // True when the peer ends the connection within timeout_ms; bytes before the end are
  // dropped.
  bool ClosedByPeer(int timeout_ms = kReplyMs) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    char buf[4096];
    for (;;) {
      const long left = -ElapsedMs(deadline);
      if (left <= 0) return false;
      int got = 0;
      if (net::SockRecv(fd_.get(), buf, sizeof buf, static_cast<int>(left), &got) != net::kSockOk)
        return net::SockLastError().number != EAGAIN;  // a reset ends it too
      if (got == 0) return true;
    }
  }

 private:
  base::UniqueFd fd_;
};

base::UniqueFd Connect(const std::string& port) {
  int fd = -1;
  EXPECT_EQ(net::SockConnect(&fd, "127.0.0.1", port), net::kSockOk) << "port " << port;
  return base::UniqueFd(fd);
}

// A connection to 127.0.0.1 from another loopback address: a host that is not the client.
base::UniqueFd ConnectFrom(const char* source, int port) {
  base::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in src{};
  src.sin_family = AF_INET;
  ::inet_pton(AF_INET, source, &src.sin_addr);
  sockaddr_in dst{};
  dst.sin_family = AF_INET;
  dst.sin_port = htons(static_cast<uint16_t>(port));
  dst.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&src), sizeof src), 0);
  EXPECT_EQ(::connect(fd.get(), reinterpret_cast<sockaddr*>(&dst), sizeof dst), 0);
  return fd;
}

// A client as the real one behaves: one sequence byte for both connections, raised by each
// reply that carries it and left alone by notices; a command connection, and data
// connections opened by "150".
class Client {
 public:
  explicit Client(const IpServer& server, const std::string& user = "dock")
      : cmd_(Connect(std::to_string(server.port()))) {
    if (!user.empty()) {
      EXPECT_EQ(Cmd("100" + user), "000");
    }
  }

  unsigned char seq = 0;
  Link& cmd() { return cmd_; }
  Link& data() { return data_; }

  // One request and its reply, whose sequence byte must be the request's.
  std::string Ask(Link& link, const std::string& payload) {
    const unsigned char sent = seq;
    link.Send(sent, payload);
    return Reply(link, sent, payload);
  }
  std::string Reply(Link& link, unsigned char want, const std::string& what) {
    unsigned char got = 0;
    std::string reply;
    if (!link.Read(&got, &reply)) {
      ADD_FAILURE() << "no reply to " << what;
      return "<none>";
    }
    EXPECT_EQ(got, want) << "sequence byte of the reply to " << what;
    seq = static_cast<unsigned char>(want + 1);
    return reply;
  }
  std::string Cmd(const std::string& payload) { return Ask(cmd_, payload); }
  std::string Data(const std::string& payload) { return Ask(data_, payload); }
  void Notice(const std::string& payload) { cmd_.Send(seq, payload); }

  // "150", then the data connection to the port in the reply's second field.
  std::string Port() {
    const std::string reply = Cmd("150");
    const size_t comma = reply.find(',');
    if (reply.compare(0, 3, "000") != 0 || comma == std::string::npos) {
      ADD_FAILURE() << "port reply " << reply;
      return reply;
    }
    data_ = Link(Connect(reply.substr(comma + 1)));
    return reply;
  }

  // A stream upload on the open data connection: the request, the notice, the raw bytes,
  // then the result packet, whose sequence byte must be the request's plus one. The
  // result's payload, or the refusal of the request.
  std::string StreamUpload(const std::string& name, const std::string& bytes,
                           bool data_bin = false) {
    const unsigned char request = seq;
    const std::string reply =
        Data(base::StrPrintf("%d%8.8zu", data_bin ? 540 : 530, bytes.size()) + name);
    if (reply.compare(0, 3, "000") != 0) return reply;
    Notice("101230" + name);
    data_.SendRaw(bytes);
    const std::string result =
        Reply(data_, static_cast<unsigned char>(request + 1), "the stream upload of " + name);
    Notice((result == "000" ? "101232" : "101233") + name);
    return result;
  }
  // A packet upload: "230", blocks of 1000 bytes in "231", "232". The first reply that is
  // not "000".
  std::string PacketUpload(const std::string& name, const std::string& bytes) {
    std::string reply = Data("230" + name);
    if (reply != "000") return reply;
    Notice("101230" + name);
    for (size_t at = 0; at < bytes.size() && reply == "000"; at += 1000)
      reply = Data("231" + bytes.substr(at, 1000));
    if (reply == "000") reply = Data("232" + name);
    Notice((reply == "000" ? "101232" : "101233") + name);
    return reply;
  }
  // A stream download: "220", then "521" and the announced bytes raw. The "220" reply.
  std::string StreamDownload(const std::string& name, std::string* bytes) {
    const std::string reply = Data("220" + name);
    if (reply.compare(0, 3, "000") != 0) return reply;
    Notice("101220" + name);
    data_.Send(seq, "521");  // no reply: the file follows
    *bytes = data_.ReceiveRaw(std::stoul(reply.substr(3)));
    Notice("101222" + name);
    return reply;
  }
  // A packet download: "220", "221" until "999", "222". The "220" reply; *largest: the
  // largest block.
  std::string PacketDownload(const std::string& name, std::string* bytes,
                             size_t* largest = nullptr) {
    const std::string reply = Data("220" + name);
    if (reply.compare(0, 3, "000") != 0) return reply;
    bytes->clear();
    for (int blocks = 0; blocks < 100000; ++blocks) {
      const std::string block = Data("221");
      if (block.compare(0, 3, "000") != 0) {
        EXPECT_EQ(block, "999");
        break;
      }
      bytes->append(block, 3);
      if (largest) *largest = std::max(*largest, block.size() - 3);
    }
    EXPECT_EQ(Data("222" + name), "000");
    return reply;
  }

  // Whole transfers as the client makes them: a data connection of their own, the
  // capability query choosing the form, the connection closed at the end.
  std::string Upload(const std::string& name, const std::string& bytes, bool data_bin = false) {
    Port();
    const std::string result = Data("099").compare(0, 4, "000V") == 0
                                   ? StreamUpload(name, bytes, data_bin)
                                   : PacketUpload(name, bytes);
    data_.Close();
    return result;
  }
  std::string Download(const std::string& name, std::string* bytes) {
    Port();
    const std::string reply = Data("099").compare(0, 4, "000V") == 0 ? StreamDownload(name, bytes)
                                                                     : PacketDownload(name, bytes);
    data_.Close();
    return reply;
  }

 private:
  Link cmd_;
  Link data_;
};

// The file names in a directory, sorted.
std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
        names.push_back(e->d_name);
    ::closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

void WriteScript(const std::string& path, const std::string& text, mode_t mode = 0755) {
  WriteFile(path, text);
  ::chmod(path.c_str(), mode);
}

// The canonical form of a path, as a program's working directory shows it.
std::string RealPath(const std::string& path) {
  char buf[PATH_MAX];
  return ::realpath(path.c_str(), buf) ? buf : path;
}

// The state letter of a process in /proc ('Z': a zombie), or 0 when it is gone.
char ProcessState(pid_t pid) { return testing_support::ReadProcStat(pid).state; }

// Waits until a file holds a line, as a program writes its pid: the text, or "".
std::string WaitForFile(const std::string& path, std::chrono::milliseconds timeout = 10s) {
  const Clock::time_point deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    const std::string text = ReadFile(path);
    if (text.find('\n') != std::string::npos) return text;
    std::this_thread::sleep_for(10ms);
  }
  return "";
}

// ---------------------------------------------------------------------------------------
// Login and the command connection's conventions.

TEST(DockipdSession, NothingButLoginBeforeLoginAndRepliesCarryTheRequestsSequenceByte) {
  IpServer server;
  Client client(server, "");
  client.seq = 200;
  // Every request but the login, known or not, is refused until the login.
  for (const char* request : {"260sub", "150", "210a.dat", "2511.dat", "777", "099"})
    EXPECT_EQ(client.Cmd(request).substr(0, 3), "006") << request;
  // A notice gets no reply, and the next request may carry the same sequence byte.
  client.Notice("101230early.dat");
  EXPECT_EQ(client.Cmd("100").substr(0, 3), "005");  // an empty user name never logs in
  client.seq = 255;
  EXPECT_EQ(client.Cmd("100dock"), "000");
  EXPECT_EQ(client.seq, 0);  // the reply carried 255; the next request wraps to 0
  for (const char* request : {"777", "12", "abc", "099", "521"})
    EXPECT_EQ(client.Cmd(request).substr(0, 3), "001") << request;
  EXPECT_TRUE(server.WaitForLog(": login dock\n"));
  EXPECT_NE(server.Log().find("notice: upload begins early.dat"), std::string::npos);
  EXPECT_NE(server.Log().find("login refused for ''"), std::string::npos);
}

TEST(DockipdSession, UserListDecidesWhoMayLogIn) {
  IpServer server({"--user", "dock", "--user", "ops"});
  const struct {
    const char* user;
    const char* code;
  } cases[] = {{"dock", "000"}, {"ops", "000"}, {"eve", "005"}, {"DOCK", "005"}, {"", "005"}};
  for (const auto& c : cases) {
    Client client(server, "");
    EXPECT_EQ(client.Cmd(std::string("100") + c.user).substr(0, 3), c.code) << c.user;
    // A refused login leaves the connection open but as before the login.
    if (std::string(c.code) != "000") {
      EXPECT_EQ(client.Cmd("150").substr(0, 3), "006");
    }
  }
}

TEST(DockipdSession, BrokenPacketClosesItsConnectionOnly) {
  IpServer server;
  Client bystander(server);
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"length of 0", std::string("0000", 4)},
      {"length not a number", std::string("00x4\x01") + "150"},
      {"payload over 2048 bytes", "3000\x01" + std::string(2999, 'a')},
      {"body cut off", std::string("0010\x01") + "150"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Client client(server);
    client.cmd().SendRaw(c.bytes);
    if (std::string(c.what) == "body cut off") ::shutdown(client.cmd().fd(), SHUT_WR);
    EXPECT_TRUE(client.cmd().ClosedByPeer());
    EXPECT_EQ(bystander.Cmd("260/"), "000");
  }
  EXPECT_TRUE(server.WaitForLog("broken packet on the command connection"));
}

// ---------------------------------------------------------------------------------------
// The port command and the data connection.

TEST(DockipdPort, ReplyBytesAndOnlyTheClientsAddressGetsTheDataConnection) {
  IpServer server;
  Client client(server);
  client.cmd().Send(7, "150");
  const std::string head = client.cmd().ReceiveRaw(5);
  ASSERT_EQ(head.size(), 5u);
  const int length = std::stoi(head.substr(0, 4));
  EXPECT_EQ(head[4], '\x07');
  const std::string payload = client.cmd().ReceiveRaw(static_cast<size_t>(length - 1));
  // The local address of the command connection, then the data port.
  const std::string prefix = "000127.0.0.1,";
  ASSERT_EQ(payload.substr(0, prefix.size()), prefix);
  const std::string digits = payload.substr(prefix.size());
  ASSERT_TRUE(!digits.empty() && digits.size() <= 5 &&
              digits.find_first_not_of("0123456789") == std::string::npos)
      << payload;
  EXPECT_EQ(head.substr(0, 4), base::StrPrintf("%4.4zu", payload.size() + 1));
  const int port = std::stoi(digits);

  // Another host's connection is closed and logged; the client's own is then served.
  Link stranger(ConnectFrom("127.0.0.2", port));
  EXPECT_TRUE(stranger.ClosedByPeer());
  EXPECT_TRUE(server.WaitForLog("refused a data connection from 127.0.0.2"));
  Link data(Connect(std::to_string(port)));
  data.Send(9, "099");
  unsigned char seq = 0;
  std::string reply;
  ASSERT_TRUE(data.Read(&seq, &reply));
  EXPECT_EQ(seq, 9);
  EXPECT_EQ(reply, "000V2");

  // A second port command while the first data connection is open gives a second one.
  client.seq = 10;
  client.Port();
  EXPECT_EQ(client.Data("099"), "000V2");
  data.Send(30, "099");
  ASSERT_TRUE(data.Read(&seq, &reply));
  EXPECT_EQ(reply, "000V2");
}

TEST(DockipdPort, CapabilityAnswerFollowsTheMode) {
  const struct {
    std::vector<std::string> options;
    const char* answer;
  } cases[] = {
      {{}, "000V2"},
      {{"--stream-version", "1"}, "000V1"},
      {{"--mode", "stream", "--stream-version", "9"}, "000V9"},
      {{"--mode", "packet"}, "000"},
  };
  for (const auto& c : cases) {
    IpServer server(c.options);
    Client client(server);
    client.Port();
    EXPECT_EQ(client.Data("099"), c.answer) << c.options.size();
  }
}

TEST(DockipdPort, DataPortWaitsOnlyTheTimeOutAndEndsWithTheSession) {
  IpServer server({"--timeout", "300"});
  {
    Client client(server);
    EXPECT_EQ(client.Cmd("150").substr(0, 3), "000");
    EXPECT_TRUE(server.WaitForLog("no data connection came within 300 ms"));
  }
  // A session that ends closes its data connections.
  Client client(server);
  client.Port();
  EXPECT_EQ(client.Data("099"), "000V2");
  client.cmd().Close();
  EXPECT_TRUE(client.data().ClosedByPeer());
}

// ---------------------------------------------------------------------------------------
// Transfers.

TEST(DockipdTransfer, StreamUploadAndDownloadRoundTrip) {
  IpServer server;
  ::mkdir((server.root() + "sub").c_str(), 0755);
  Client client(server);
  for (size_t size : {size_t{1}, size_t{1000}, size_t{300001}}) {
    SCOPED_TRACE(size);
    const std::string bytes = Pattern(size);
    client.Port();
    EXPECT_EQ(client.Data("099"), "000V2");
    // The result's sequence byte is the request's plus one, also across the wrap.
    client.seq = 255;
    EXPECT_EQ(client.StreamUpload("sub/file.bin", bytes), "000");
    EXPECT_EQ(client.seq, 1);
    client.data().Close();
    EXPECT_EQ(ReadFile(server.root() + "sub/file.bin"), bytes);

    std::string fetched;
    EXPECT_EQ(client.Download("sub/file.bin", &fetched), "000" + std::to_string(size));
    EXPECT_EQ(fetched, bytes);
    EXPECT_TRUE(
        server.WaitForLog(base::StrPrintf("stored sub/file.bin (%zu bytes, stream)", size)));
  }
  // The data connection is served on after a raw download.
  client.Port();
  std::string fetched;
  EXPECT_EQ(client.StreamDownload("sub/file.bin", &fetched), "000300001");
  EXPECT_EQ(client.Data("099"), "000V2");
}

TEST(DockipdTransfer, EmptyFileStreamsBothWays) {
  IpServer server;
  Client client(server);
  client.Port();
  EXPECT_EQ(client.StreamUpload("empty.dat", ""), "000");
  EXPECT_TRUE(Exists(server.root() + "empty.dat"));
  EXPECT_EQ(ReadFile(server.root() + "empty.dat"), "");
  client.Port();
  EXPECT_EQ(client.Data("220empty.dat"), "0000");
  client.data().Send(client.seq, "521");
  // Nothing to send: the server ends the connection rather than let the client wait out
  // its receive time-out.
  const Clock::time_point start = Clock::now();
  EXPECT_TRUE(client.data().ClosedByPeer());
  EXPECT_LT(ElapsedMs(start), 5000);
}

TEST(DockipdTransfer, PacketUploadAndDownloadRoundTrip) {
  IpServer server({"--mode", "packet", "--block", "700"});
  Client client(server);
  const std::string bytes = Pattern(5321);
  client.Port();
  EXPECT_EQ(client.Data("099"), "000");
  EXPECT_EQ(client.PacketUpload("blocks.bin", bytes), "000");
  EXPECT_EQ(ReadFile(server.root() + "blocks.bin"), bytes);
  std::string fetched;
  size_t largest = 0;
  EXPECT_EQ(client.PacketDownload("blocks.bin", &fetched, &largest), "0005321");
  EXPECT_EQ(fetched, bytes);
  EXPECT_EQ(largest, 700u);
  EXPECT_TRUE(server.WaitForLog("stored blocks.bin (5321 bytes, packets)"));
  EXPECT_TRUE(server.WaitForLog("sent blocks.bin (5321 bytes, packets)"));

  // Each step in its place only.
  for (const char* request : {"231abc", "232blocks.bin", "221", "222blocks.bin", "521", "301"})
    EXPECT_EQ(client.Data(request).substr(0, 3), "010") << request;
  // A failed packet download start names the missing file.
  EXPECT_EQ(client.Data("220missing.bin").substr(0, 3), "003");
}

TEST(DockipdTransfer, ClientThatDropsMidTransferLeavesTheEarlierFileAndNoTemporary) {
  IpServer server({"--timeout", "300"});
  WriteFile(server.root() + "keep.dat", "earlier");
  const struct {
    const char* how;
    const char* log;
  } cases[] = {
      {"stream, closed", "cut off after 40000 of 100000 bytes (the connection closed)"},
      {"stream, silent", "cut off after 10 of 100000 bytes (no data for 300 ms)"},
      {"packets, closed", "upload of keep.dat discarded after 2000 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    Client client(server);
    client.Port();
    const std::string how = c.how;
    if (how == "packets, closed") {
      EXPECT_EQ(client.Data("230keep.dat"), "000");
      EXPECT_EQ(client.Data("231" + Pattern(1000)), "000");
      EXPECT_EQ(client.Data("231" + Pattern(1000)), "000");
      client.data().Close();
    } else {
      EXPECT_EQ(client.Data("53000100000keep.dat"), "000");
      if (how == "stream, closed") {
        client.data().SendRaw(Pattern(40000));
        client.data().Close();
      } else {
        client.data().SendRaw(Pattern(10));
        EXPECT_TRUE(client.data().ClosedByPeer());  // the server gives up after --timeout
      }
    }
    EXPECT_TRUE(server.WaitForLog(c.log));
    EXPECT_EQ(ReadFile(server.root() + "keep.dat"), "earlier");
    EXPECT_EQ(Names(server.root()), std::vector<std::string>{"keep.dat"});
    // The same client and the server go on.
    EXPECT_EQ(client.Upload("after.dat", "fine"), "000");
    EXPECT_EQ(ReadFile(server.root() + "after.dat"), "fine");
    ::unlink((server.root() + "after.dat").c_str());
  }
}

TEST(DockipdTransfer, TwoClientsAtOnceKeepTheirOwnDirectoriesAndUploads) {
  IpServer server;
  ::mkdir((server.root() + "one").c_str(), 0755);
  ::mkdir((server.root() + "two").c_str(), 0755);
  Client first(server), second(server);
  EXPECT_EQ(first.Cmd("260one"), "000");
  EXPECT_EQ(second.Cmd("260two"), "000");
  // Different contents of the same size, so that a mix-up shows.
  std::string content[2] = {Pattern(2000000), Pattern(2000001).substr(1)};
  Client* clients[2] = {&first, &second};
  std::latch start(2);
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) {
    threads.emplace_back([&, i] {
      clients[i]->Port();
      EXPECT_EQ(clients[i]->Data("099"), "000V2");
      start.arrive_and_wait();  // both requests are in before either sends its bytes
      EXPECT_EQ(clients[i]->StreamUpload("same.bin", content[i]), "000");
      clients[i]->data().Close();
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(ReadFile(server.root() + "one/same.bin"), content[0]);
  EXPECT_EQ(ReadFile(server.root() + "two/same.bin"), content[1]);
  // Each session's listing has a name of its own, in its own directory.
  const std::string a = first.Cmd("200C:\\dir.txt"), b = second.Cmd("200C:\\dir.txt");
  EXPECT_NE(a, b);
  EXPECT_TRUE(Exists(server.root() + "one/" + a.substr(3)));
  EXPECT_TRUE(Exists(server.root() + "two/" + b.substr(3)));
}

// ---------------------------------------------------------------------------------------
// The copy call.

TEST(DockipdCopyCall, NamesTheStoredFileAndNumbersTheDataBin) {
  IpServer server;
  ::mkdir((server.root() + "sub").c_str(), 0755);
  ::mkdir((server.root() + "databin").c_str(), 0755);
  WriteFile(server.root() + "databin/DB000001.DAT", "an operator's leftover");
  Client client(server);
  EXPECT_EQ(client.Cmd("260sub"), "000");

  EXPECT_EQ(client.Upload("report.txt", "plain"), "000");
  EXPECT_EQ(client.Cmd("251report.txt"), "000sub/report.txt");

  EXPECT_EQ(client.Upload("A.DAT", "first", true), "000");
  EXPECT_TRUE(server.WaitForLog("stored sub/A.DAT (5 bytes, stream, data-bin)"));
  EXPECT_EQ(client.Cmd("252A.DAT"), "000databin/DB000002.DAT");
  EXPECT_EQ(client.Upload("B.DAT", "second", true), "000");
  EXPECT_EQ(client.Cmd("252B.DAT"), "000databin/DB000003.DAT");
  EXPECT_EQ(client.Upload("C.TXT", "third", true), "000");
  EXPECT_EQ(client.Cmd("252C.TXT"), "000databin/DB000001.TXT");
  EXPECT_EQ(ReadFile(server.root() + "databin/DB000002.DAT"), "first");
  EXPECT_EQ(ReadFile(server.root() + "databin/DB000003.DAT"), "second");
  EXPECT_EQ(ReadFile(server.root() + "databin/DB000001.DAT"), "an operator's leftover");
  EXPECT_EQ(Names(server.root() + "sub"), std::vector<std::string>{"report.txt"});

  EXPECT_EQ(client.Cmd("251missing.txt").substr(0, 3), "003");
  EXPECT_EQ(client.Cmd("252A.DAT").substr(0, 3), "003");  // moved already
}

TEST(DockipdCopyCall, DataBinIsMadeWhenMissingAndTakesPacketUploads) {
  IpServer server({"--mode", "packet"});
  Client client(server);
  EXPECT_EQ(client.Upload("scan.csv", "1,2,3"), "000");
  EXPECT_EQ(client.Cmd("252scan.csv"), "000databin/DB000001.csv");
  EXPECT_EQ(ReadFile(server.root() + "databin/DB000001.csv"), "1,2,3");
  EXPECT_EQ(client.Upload("noext", "x"), "000");
  EXPECT_EQ(client.Cmd("252noext"), "000databin/DB000001");
}

// ---------------------------------------------------------------------------------------
// Directory, listing, delete, copy, append.

TEST(DockipdCommands, ChangeDirectoryAndListing) {
  IpServer server;
  const std::string sub = server.root() + "sub/";
  ::mkdir(sub.c_str(), 0755);
  ::mkdir((sub + "inner").c_str(), 0755);
  WriteFile(sub + "b.txt", "bb");
  WriteFile(sub + "a.dat", "");
  WriteFile(sub + ".dockipd-list-9", "another session's listing");
  ::symlink("b.txt", (sub + "link").c_str());
  base::UniqueFd big(::open((sub + "big").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
  ASSERT_EQ(::ftruncate(big.get(), 12345678), 0);
  // One known local time for every file.
  std::tm when{};
  when.tm_year = 2024 - 1900;
  when.tm_mon = 2;
  when.tm_mday = 5;
  when.tm_hour = 14;
  when.tm_min = 7;
  when.tm_isdst = -1;
  const timespec times[2] = {{std::mktime(&when), 0}, {std::mktime(&when), 0}};
  for (const char* f : {"b.txt", "a.dat", "big"})
    ASSERT_EQ(::utimensat(AT_FDCWD, (sub + f).c_str(), times, 0), 0);

  Client client(server);
  for (const char* bad : {"260nothere", "260sub/b.txt"})
    EXPECT_EQ(client.Cmd(bad).substr(0, 3), "003") << bad;
  EXPECT_EQ(client.Cmd("260sub"), "000");
  // The PC's own path of the listing file is only logged.
  const std::string reply = client.Cmd("200C:\\Users\\dock\\dir.txt");
  ASSERT_EQ(reply, "000.dockipd-list-1");
  std::string listing;
  EXPECT_EQ(client.Download(".dockipd-list-1", &listing).substr(0, 3), "000");
  EXPECT_EQ(listing,
            "-rwxrwxrwx  1  dnh       dnh          Mar 05 14:07 a.dat\n"
            "-rwxrwxrwx  1  dnh       dnh        2 Mar 05 14:07 b.txt\n"
            "-rwxrwxrwx  1  dnh       dnh 12345678 Mar 05 14:07 big\n");
  EXPECT_EQ(client.Cmd("210.dockipd-list-1"), "000");
  EXPECT_FALSE(Exists(sub + ".dockipd-list-1"));

  // Separators of either kind; a leading one is the root; "." and ".." fold.
  EXPECT_EQ(client.Cmd("260\\"), "000");
  EXPECT_EQ(client.Cmd("260sub\\inner\\..\\inner"), "000");
  EXPECT_EQ(client.Cmd("200x"), "000.dockipd-list-1");
  EXPECT_EQ(ReadFile(sub + "inner/.dockipd-list-1"), "");  // nothing but a directory there
  EXPECT_EQ(client.Cmd("260C:/sub/./inner/.."), "000");
  EXPECT_EQ(client.Upload("here.txt", "h"), "000");
  EXPECT_EQ(ReadFile(sub + "here.txt"), "h");
}

TEST(DockipdCommands, DeleteCopyAndAppend) {
  IpServer server;
  const std::string root = server.root();
  ::mkdir((root + "dir").c_str(), 0755);
  WriteFile(root + "a.txt", "alpha\n");
  Client client(server);

  EXPECT_EQ(client.Cmd("250a.txt,c.txt"), "000");
  EXPECT_EQ(ReadFile(root + "c.txt"), "alpha\n");
  EXPECT_EQ(client.Cmd("250c.txt,dir\\d.txt"), "000");
  EXPECT_EQ(ReadFile(root + "dir/d.txt"), "alpha\n");
  WriteFile(root + "c.txt", "replaced\n");
  EXPECT_EQ(client.Cmd("250c.txt,dir/d.txt"), "000");  // an existing target is replaced
  EXPECT_EQ(ReadFile(root + "dir/d.txt"), "replaced\n");

  EXPECT_EQ(client.Cmd("240a.txt,log.txt"), "000");  // created when missing
  EXPECT_EQ(client.Cmd("240a.txt,log.txt"), "000");
  EXPECT_EQ(ReadFile(root + "log.txt"), "alpha\nalpha\n");

  EXPECT_EQ(client.Cmd("210c.txt"), "000");
  EXPECT_FALSE(Exists(root + "c.txt"));

  const struct {
    const char* request;
    const char* code;
  } refusals[] = {
      {"210c.txt", "003"},  // gone already
      {"210dir", "007"},    // a directory is not deleted
      {"210", "002"},       // no name
      {"210dir/", "002"},   // no final component
      {"250missing,x.txt", "003"},
      {"250a.txt", "001"},      // no target field
      {"250a.txt,dir", "007"},  // onto a directory
      {"250a.txt,nodir/x.txt", "007"},
      {"250dir,x.txt", "003"},  // a directory is no source file
      {"240missing,log.txt", "003"},
      {"240log.txt,log.txt", "007"},  // a file onto itself
  };
  for (const auto& r : refusals) EXPECT_EQ(client.Cmd(r.request).substr(0, 3), r.code) << r.request;
  EXPECT_EQ(ReadFile(root + "log.txt"), "alpha\nalpha\n");
  EXPECT_EQ(Names(root), (std::vector<std::string>{"a.txt", "dir", "log.txt"}));
}

// ---------------------------------------------------------------------------------------
// Confinement.

TEST(DockipdTree, NamesThatClimbOutOfTheTreeAreRefusedEverywhere) {
  IpServer server;
  ::mkdir((server.root() + "sub").c_str(), 0755);
  WriteFile(server.outside() + "x", "outside");
  WriteFile(server.root() + "sub/f", "f");
  const std::vector<std::string> before = Names(server.outside());
  Client client(server);
  EXPECT_EQ(client.Cmd("260sub"), "000");
  client.Port();
  for (const std::string& name :
       std::vector<std::string>{"../../x", "..\\..\\..\\etc\\passwd", "/../x", "C:\\..\\x",
                                "f/../../../x", std::string("f\0x", 3)}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(client.Cmd("260" + name).substr(0, 3), "002");
    EXPECT_EQ(client.Cmd("210" + name).substr(0, 3), "002");
    EXPECT_EQ(client.Cmd("250f," + name).substr(0, 3), "002");
    EXPECT_EQ(client.Cmd("240" + name + ",f").substr(0, 3), "002");
    EXPECT_EQ(client.Cmd("251" + name).substr(0, 3), "002");
    EXPECT_EQ(client.Data("220" + name).substr(0, 3), "002");
    EXPECT_EQ(client.Data("53000000001" + name).substr(0, 3), "002");
    EXPECT_EQ(client.Data("230" + name).substr(0, 3), "002");
    EXPECT_EQ(client.Data("300" + name + ",").substr(0, 3), "002");
  }
  EXPECT_TRUE(server.WaitForLog("refused ../../x: outside the tree"));
  EXPECT_NE(server.Log().find("refused f\\x00x: NUL in the name"), std::string::npos);
  EXPECT_EQ(Names(server.outside()), before);
  EXPECT_EQ(ReadFile(server.outside() + "x"), "outside");
  // ".." within the tree is fine.
  EXPECT_EQ(client.Cmd("260.."), "000");
  EXPECT_EQ(client.Cmd("260..").substr(0, 3), "002");
}

TEST(DockipdTree, SymlinksResolveInsideTheTree) {
  IpServer server;
  const std::string root = server.root(), outside = server.outside();
  WriteFile(outside + "secret.txt", "secret");
  WriteFile(root + "inside.txt", "inside");
  ::symlink("/etc", (root + "etc").c_str());                            // absolute, to a directory
  ::symlink("../outside", (root + "up").c_str());                       // relative, climbing out
  ::symlink((outside + "secret.txt").c_str(), (root + "sec").c_str());  // absolute, a file
  ::symlink((outside + "secret.txt").c_str(), (root + "sec2").c_str());
  ::symlink("/inside.txt", (root + "abs").c_str());  // absolute, meaning the root's
  Client client(server);

  // Followed as if the root were "/": the absolute link to /inside.txt finds the tree's file.
  std::string fetched;
  EXPECT_EQ(client.Download("abs", &fetched), "0006");
  EXPECT_EQ(fetched, "inside");
  for (const char* name : {"etc/passwd", "up/secret.txt", "sec"}) {
    EXPECT_EQ(client.Download(name, &fetched).substr(0, 3), "003") << name;
    EXPECT_EQ(client.Cmd(std::string("210") + name).substr(0, 3),
              std::string(name) == "sec" ? "000" : "003")
        << name;  // the link itself goes, never its target
  }
  for (const char* dir : {"260etc", "260up"}) EXPECT_EQ(client.Cmd(dir).substr(0, 3), "003");
  EXPECT_EQ(client.Upload("up/new.txt", "n").substr(0, 3), "003");
  // Writing to a link's name replaces the link, or is refused; the target is not touched.
  EXPECT_EQ(client.Cmd("240inside.txt,sec2").substr(0, 3), "007");
  EXPECT_EQ(client.Upload("sec2", "over"), "000");
  EXPECT_EQ(ReadFile(root + "sec2"), "over");
  struct stat st;
  ASSERT_EQ(::lstat((root + "sec2").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(Names(outside), std::vector<std::string>{"secret.txt"});
  EXPECT_EQ(ReadFile(outside + "secret.txt"), "secret");
}

TEST(DockipdTree, DrivePrefixesAndBackslashesNameFilesOfTheTree) {
  IpServer server;
  ::mkdir((server.root() + "sub").c_str(), 0755);
  Client client(server);
  EXPECT_EQ(client.Cmd("260sub"), "000");
  EXPECT_EQ(client.Upload("C:\\top.dat", "top"), "000");  // a leading separator: the root
  EXPECT_EQ(client.Upload("c:here.dat", "here"), "000");  // the drive alone: the directory
  EXPECT_EQ(client.Upload("..\\up.dat", "up"), "000");
  EXPECT_EQ(ReadFile(server.root() + "top.dat"), "top");
  EXPECT_EQ(ReadFile(server.root() + "sub/here.dat"), "here");
  EXPECT_EQ(ReadFile(server.root() + "up.dat"), "up");
  EXPECT_EQ(client.Cmd("251C:\\top.dat"), "000top.dat");
}

// ---------------------------------------------------------------------------------------
// Loads.

TEST(DockipdLoad, AnswerFollowsHowTheProgramEnds) {
  IpServer server({"--load-pace", "2000"});
  const std::string root = server.root();
  ::mkdir((root + "sub").c_str(), 0755);
  ::mkdir((root + "adir").c_str(), 0755);
  WriteScript(root + "hello.sh", "#!/bin/sh\necho \"hello $1\"\necho second line\n");
  WriteScript(root + "count.sh", "#!/bin/sh\necho \"args=$# [$1]\"\n");
  WriteScript(root + "sub/where.sh", "#!/bin/sh\nread line\necho \"$? $PATH $(pwd)\"\n");
  WriteScript(root + "oops.sh", "#!/bin/sh\necho oops\nexit 3\n");
  WriteScript(root + "quiet.sh", "#!/bin/sh\nexit 4\n");
  WriteScript(root + "killed.sh", "#!/bin/sh\nkill -9 $$\n");
  WriteScript(root + "long.sh", "#!/bin/sh\nprintf '%0150d\\n' 7\n");
  WriteScript(root + "plain.sh", "#!/bin/sh\necho never\n", 0644);
  WriteScript(root + "badinterp.sh", "#!/nonexistent/sh\necho never\n");
  const std::string echo_binary = ReadFile("/bin/echo");
  ASSERT_FALSE(echo_binary.empty());
  WriteScript(root + "echo", echo_binary);

  const struct {
    const char* cwd;
    std::string request;
    std::string answer;  // a prefix for the 009 texts
  } cases[] = {
      {"/", "300hello.sh,world", "000hello world"},
      {"/", "300echo,binary too", "000binary too"},
      {"/", "300count.sh,", "000args=0 []"},        // no argument: argv has the name alone
      {"/", "300count.sh,a,b", "000args=1 [a,b]"},  // split at the first comma only
      // Run in the current directory, input /dev/null, the fixed PATH; found from there.
      {"sub", "300where.sh", "0001 /usr/bin:/bin " + RealPath(root + "sub")},
      {"/", "300oops.sh", "008oops"},
      {"/", "300quiet.sh", "008EXIT 4"},
      {"/", "300killed.sh", "008SIGNAL 9"},
      {"/", "300long.sh", "000" + std::string(120, '0')},  // the first 120 characters
      {"/", "300nothere.sh,x", "003"},
      {"/", "300plain.sh", "009cannot start plain.sh: Permission denied"},
      {"/", "300badinterp.sh", "009cannot start badinterp.sh"},
      {"/", "300adir", "009not a program file"},
      {"/", "300", "002"},
  };
  Client client(server);
  client.Port();
  EXPECT_EQ(client.Data("301").substr(0, 3), "010");  // no program yet
  for (const auto& c : cases) {
    EXPECT_EQ(client.Cmd(std::string("260") + c.cwd), "000");
    const std::string answer = client.Data(c.request);
    EXPECT_EQ(answer.substr(0, c.answer.size()), c.answer) << c.request << ": " << answer;
    if (c.answer.size() > 3 && c.answer.compare(0, 3, "009") != 0) {
      EXPECT_EQ(answer, c.answer) << c.request;
    }
  }
  EXPECT_EQ(client.Data("301").substr(0, 3), "010");  // the last one's end was answered
}

TEST(DockipdLoad, SlowProgramIsAnsweredRunningUntilItEnds) {
  IpServer server({"--load-pace", "100"});
  WriteScript(server.root() + "slow.sh", "#!/bin/sh\nsleep 0.6\necho done\n");
  Client client(server);
  client.Port();
  const Clock::time_point start = Clock::now();
  std::string answer = client.Data("300slow.sh,");
  EXPECT_GE(ElapsedMs(start), 90);  // the answer waited for the program first
  int running = 0;
  while (answer == "888" && running < 200) {
    ++running;
    answer = client.Data("301");
  }
  EXPECT_EQ(answer, "000done");
  EXPECT_GE(running, 2);
  EXPECT_GE(ElapsedMs(start), 550);
  EXPECT_EQ(client.Data("301").substr(0, 3), "010");
}

TEST(DockipdLoad, ProgramIsStoppedWhenTheDataConnectionCloses) {
  IpServer server({"--load-pace", "100"});
  const std::string root = server.root();
  const struct {
    const char* name;
    const char* script;
    bool needs_kill;
  } cases[] = {
      // A background child of its own: the whole process group goes.
      {"obedient.sh", "#!/bin/sh\nsleep 30 &\necho $! > child\necho $$ > pid\nwait\n", false},
      {"stubborn.sh", "#!/bin/sh\ntrap '' TERM\necho $$ > pid\nexec sleep 30\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink((root + "pid").c_str());
    WriteScript(root + c.name, c.script);
    Client client(server);
    client.Port();
    EXPECT_EQ(client.Data(std::string("300") + c.name + ","), "888");
    EXPECT_EQ(client.Data(std::string("300") + c.name + ",").substr(0, 3), "010");
    const std::string pid_text = WaitForFile(root + "pid");
    ASSERT_FALSE(pid_text.empty());
    const pid_t pid = std::atoi(pid_text.c_str());
    client.data().Close();
    const std::string line =
        std::string("stopped ") + c.name + " (pid " + pid_text.substr(0, pid_text.size() - 1) + ")";
    ASSERT_TRUE(server.WaitForLog(line));
    EXPECT_EQ(server.Log().find(line + " with SIGKILL") != std::string::npos, c.needs_kill);
    // Reaped by the server: not even a zombie is left.
    EXPECT_EQ(ProcessState(pid), 0);
    if (Exists(root + "child")) {
      const pid_t child = std::atoi(WaitForFile(root + "child").c_str());
      const Clock::time_point start = Clock::now();
      while (ProcessState(child) != 0 && ProcessState(child) != 'Z' && ElapsedMs(start) < 5000)
        std::this_thread::sleep_for(10ms);
      EXPECT_TRUE(ProcessState(child) == 0 || ProcessState(child) == 'Z');
      ::unlink((root + "child").c_str());
    }
  }
}

// ---------------------------------------------------------------------------------------
// The program as a whole.

TEST(DockipdServer, SignalEndsItPromptlyInTheMiddleOfEverything) {
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    IpServer server({"--load-pace", "100"});
    WriteScript(server.root() + "stubborn.sh",
                "#!/bin/sh\ntrap '' TERM\necho $$ > pid\nexec sleep 30\n");
    Client loader(server), uploader(server), idle(server);
    loader.Port();
    EXPECT_EQ(loader.Data("300stubborn.sh,"), "888");
    uploader.Port();
    EXPECT_EQ(uploader.Data("53000100000big.bin"), "000");
    uploader.data().SendRaw(Pattern(1000));          // and then nothing
    EXPECT_EQ(idle.Cmd("150").substr(0, 3), "000");  // a data port nobody takes
    const pid_t pid = std::atoi(WaitForFile(server.root() + "pid").c_str());
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(server.Stop(sig), 0) << server.Log();
    EXPECT_LT(ElapsedMs(start), 3000) << "within a second, with a margin for a loaded machine";
    EXPECT_EQ(ProcessState(pid), 0);
    EXPECT_FALSE(Exists(server.root() + "big.bin"));
    EXPECT_EQ(Names(server.root()), (std::vector<std::string>{"pid", "stubborn.sh"}));
  }
}

TEST(DockipdOptions, HelpAndBadCommandLines) {
  {
    Child help({DockipdBinary(), "--help"});
    EXPECT_EQ(help.Wait(5s), 0);
    EXPECT_NE(help.output().find("Usage: dockipd --root DIR"), std::string::npos);
    EXPECT_NE(help.output().find("--load-pace MS"), std::string::npos);
  }
  TempDir dir;
  const std::string root = dir.path();
  const struct {
    std::vector<std::string> args;
    int status;
    const char* message;
  } cases[] = {
      {{}, 2, "no --root DIR given"},
      {{"--root"}, 2, "--root needs a value"},
      {{"--root", root, "--bogus"}, 2, "unknown option --bogus"},
      {{"--root", root, "stray"}, 2, "unexpected argument 'stray'"},
      {{"--root", root, "--mode", "fast"}, 2, "--mode takes stream or packet"},
      {{"--root", root, "--stream-version", "0"}, 2, "--stream-version takes one digit"},
      {{"--root", root, "--stream-version=12"}, 2, "--stream-version takes one digit"},
      {{"--root", root, "--version=1"}, 2, "--version takes no value"},
      {{"--root", root, "--port", "65536"}, 2, "--port takes a port number, 0 to 65535"},
      {{"--root", root, "--block", "1021"}, 2, "--block takes a byte count, 1 to 1020"},
      {{"--root", root, "--load-pace", "1s"}, 2, "--load-pace takes milliseconds"},
      {{"--root", root, "--timeout", "0"}, 2, "--timeout takes milliseconds, 1 to"},
      {{"--root", root, "--listen", "localhost"}, 2, "--listen takes a numeric IPv4 or IPv6 address"},
      {{"--root", root, "--user="}, 2, "--user needs a name"},
      {{"--root", root, "--help=yes"}, 2, "--help takes no value"},
      {{"--root", root + "missing"}, 1, "cannot open the tree"},
  };
  for (const auto& c : cases) {
    const std::string err_path = dir / "err.txt";
    base::UniqueFd err(::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    std::vector<std::string> argv{DockipdBinary()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    Child child(argv, -1, {}, err.get());
    EXPECT_EQ(child.Wait(5s), c.status) << c.message;
    EXPECT_EQ(child.output(), "") << c.message;
    EXPECT_NE(ReadFile(err_path).find(c.message), std::string::npos) << ReadFile(err_path);
  }
}

}  // namespace
