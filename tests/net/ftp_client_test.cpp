// The FTP client in-process against the test FTP server on loopback: the log-in cases, both
// data modes, the transfers' failures, the server copies, and the relay's replies.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "config/log.h"
#include "net/ftp_client.h"
#include "net/ftp_relay.h"
#include "support/ftp_server.h"
#include "support/temp_dir.h"
#include "ui/memory_window.h"

using testing_support::Exists;
using testing_support::FtpServer;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;
using testing_support::Pattern;

namespace {

// Searching with rfind from position 0 can match only at the start of a line, so this is a
// starts-with test: "PASS" finds "PASS dock" but not a line that merely contains the word.
bool Has(const std::vector<std::string>& lines, const std::string& prefix) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
}

// One relay, one recording window and one temporary directory serve a whole test, while the server
// can be replaced between cases. The session under test is the relay's own, so the direct client
// calls and the relay commands act on the same connection state.
class Ftp : public ::testing::Test {
 protected:
  // The window is registered before the relay exists, so whatever the session shows from its first
  // step lands in window_. The time-outs are cut to a few seconds because some cases sit through
  // them.
  void SetUp() override {
    ui::SetMainWindow(&window_);
    net::FtpTimings quick;
    quick.reply_byte_ms = 3000;
    quick.data_ms = 1500;
    quick.accept_ms = 3000;
    relay_ = std::make_unique<net::FtpRelay>(quick, io::Wake{});
    // A port of the kernel's range: tests side by side never meet on 8000 and up.
    ftp().SetDataPort(testing_support::FreeDataPort());
    ftp().SetVerbose(1);
  }
  // The session closes while the window is still registered, and the global pointer is cleared
  // before window_ is destroyed, so nothing is left pointing at a dead window.
  void TearDown() override {
    ftp().Close();
    ui::SetMainWindow(nullptr);
  }
  // Call this before Open: each server has its own port, and the session must be told it. Without
  // options the server runs with its defaults.
  void Serve(std::vector<std::string> options = {}) {
    server_ = std::make_unique<FtpServer>(options);
    ftp().SetControlPort(server_->port());
  }
  int Open(int passive = 1, const std::string& cipher = "") {
    return net::FtpOpen(ftp(), "127.0.0.1", "dock", "dock", cipher, passive);
  }
  // A line break follows each entry, so a search of the joined text cannot match across two
  // neighbouring entries.
  std::string Logged() const {
    std::string all;
    for (const std::string& l : window_.ListLines()) all += l + "\n";
    return all;
  }

  net::FtpSession& ftp() { return relay_->session(); }

  // Members are destroyed in reverse order, so the directory and the server go first, then the
  // relay with its session, and the window last.
  ui::MemoryWindow window_;
  std::unique_ptr<net::FtpRelay> relay_;
  std::unique_ptr<FtpServer> server_;
  TempDir local_;
};

// The server's options and the client's cipher go in; the open's result comes out, 0 being
// success. pass_sent tells whether the log-in got as far as sending PASS, which separates failures
// that share a result code.
struct LoginCase {
  const char* name;
  std::vector<std::string> server;
  std::string cipher;
  int result;
  bool pass_sent;
};

TEST_F(Ftp, LoginCases) {
  const LoginCase cases[] = {
      {"plain", {}, "", 0, true},
      {"cipher after 231", {"--cipher", "k3y"}, "k3y", 0, true},
      {"wrong cipher", {"--cipher", "k3y"}, "nope", net::kFtpOpenPass, true},
      {"CIPHER answered 231", {"--cipher", "k3y", "--cipher-again"}, "k3y", net::kFtpOpenCipher,
       true},
      {"password refused", {"--refuse-pass"}, "", net::kFtpOpenPass, true},
      {"USER answered 230", {"--user-logs-in"}, "", 0, false},
      {"TYPE refused", {"--refuse-type"}, "", net::kFtpOpenType, true},
      {"greeting 120", {"--greeting", "120"}, "", 0, true},
      {"greeting 421", {"--greeting", "421"}, "", net::kFtpOpenConnect, false},
      {"three-line greeting", {"--multiline-greeting"}, "", 0, true},
      {"multi-line USER reply", {"--multiline-user"}, "", 0, true},
      {"a byte at a time", {"--bytewise-replies", "2"}, "", 0, true},
  };
  for (const LoginCase& c : cases) {
    SCOPED_TRACE(c.name);
    Serve(c.server);
    EXPECT_EQ(Open(1, c.cipher), c.result);
    // A failed open must not leave the session half connected, whatever step refused it.
    EXPECT_EQ(ftp().connected(), c.result == 0);
    ftp().Close();
    // The list is read after Close, so that the QUIT of a successful session is already among the
    // commands.
    std::vector<std::string> sent = server_->Commands();
    EXPECT_EQ(Has(sent, "PASS"), c.pass_sent);
    if (c.result != net::kFtpOpenConnect) {
      EXPECT_TRUE(Has(sent, "QUIT")) << "every failure after the greeting says QUIT";
    }
    // The old server ends here, before the next case starts one; otherwise Serve would build the
    // new server while the old one still ran.
    server_.reset();
  }
}

TEST_F(Ftp, CipherConfirmationAndQuitConfirmation) {
  Serve({"--cipher", "k3y", "--confirm", "ABCDEFGHIJKLMN"});
  ftp().SetConfirmation("");
  ASSERT_EQ(Open(1, "k3y"), 0);
  EXPECT_EQ(ftp().confirmation(), "ABCDEFGHIJKLMN");
  ftp().Close();
  // This rfind gives either 0 or npos, so the check means that the confirmation now begins with
  // "Conf. #": closing has replaced the value from the log-in.
  EXPECT_NE(ftp().confirmation().rfind("Conf. #", 0), std::string::npos) << ftp().confirmation();
  EXPECT_EQ(Logged().find("k3y"), std::string::npos) << "the cipher value is never logged";
}

TEST_F(Ftp, FetchesInBothModesAndTheFixedPortTwice) {
  // The address in the PASV reply is not ours to follow: data goes to the control's server.
  Serve({"--pasv-address", "10.0.0.5"});
  // This replaces the fixed free port that SetUp chose; the port numbers checked at the end depend
  // on it.
  ftp().SetDataPort(0);  // the rotation
  const std::string file = Pattern(200000);
  WriteFile(server_->root() + "/data.bin", file);
  // Only the active round sends a PORT command, so this loop adds one entry to the ports collected
  // below.
  for (int passive : {1, 0}) {
    SCOPED_TRACE(passive ? "passive" : "active");
    ASSERT_EQ(Open(passive), 0);
    EXPECT_EQ(ftp().GetFile(local_ / "got.bin", "data.bin"), 0);
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing two files of 200000 bytes.
    EXPECT_TRUE(ReadFile(local_ / "got.bin") == file);
    ftp().Close();
  }
  // The active ports rotated from 8000 (the active fetch above took it); a fixed port serves
  // transfer after transfer.
  ASSERT_EQ(Open(0), 0);
  EXPECT_EQ(ftp().GetFile(local_ / "a.bin", "data.bin"), 0);
  EXPECT_EQ(ftp().GetFile(local_ / "b.bin", "data.bin"), 0);
  // Two transfers follow at once on one port, so the second must be able to listen on a port the
  // first has only just given up.
  ftp().SetDataPort(8765);
  EXPECT_EQ(ftp().GetFile(local_ / "c.bin", "data.bin"), 0);
  EXPECT_EQ(ftp().GetFile(local_ / "d.bin", "data.bin"), 0);
  ftp().Close();
  // The last two numbers of each PORT command are the port.
  std::vector<std::string> ports;
  // PORT carries four address numbers, then the port's high and low bytes. "PORT 127,0,0,1,31,64"
  // is cut after its fourth comma to "31,64", and 31 * 256 + 64 = 8000; likewise 34 * 256 + 61 =
  // 8765.
  for (const std::string& l : server_->Commands()) {
    if (l.rfind("PORT ", 0) != 0) continue;
    size_t last = l.rfind(',');
    // Starting at last - 1 steps over the comma already found.
    size_t before = l.rfind(',', last - 1);
    ports.push_back(l.substr(before + 1));
  }
  // One active fetch in the loop and the four after it make five. The assertion stops the test
  // before the indexing below could run past the end.
  ASSERT_EQ(ports.size(), 5u);
  EXPECT_EQ(ports[0], "31,64");  // 8000
  EXPECT_EQ(ports[1], "31,65");
  EXPECT_EQ(ports[2], "31,66");
  EXPECT_EQ(ports[3], "34,61");  // 8765
  EXPECT_EQ(ports[4], "34,61");
}

TEST_F(Ftp, FailedFetchesKeepTheEarlierFile) {
  struct Case {
    const char* name;
    std::vector<std::string> server;
    int passive;
  } cases[] = {
      {"refused, passive", {"--retr-refuse"}, 1},
      {"refused, active", {"--retr-refuse"}, 0},
      {"server stalls", {"--stall-after", "5000"}, 1},
      {"server drops the line", {"--close-after", "5000"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Serve(c.server);
    // The file is far longer than the 5000 bytes after which the server stalls or drops the line,
    // so those cases fail in mid-transfer with part of the data already received.
    WriteFile(server_->root() + "/data.bin", Pattern(100000));
    WriteFile(local_ / "keep.bin", "the earlier file");
    ASSERT_EQ(Open(c.passive), 0);
    EXPECT_EQ(ftp().GetFile(local_ / "keep.bin", "data.bin"), net::kFtpGetFailed);
    EXPECT_EQ(ReadFile(local_ / "keep.bin"), "the earlier file");
    int entries = 0;
    // The cast to void only quiets the unused-variable warning; the comma operator then counts the
    // entry.
    for (auto& e : std::filesystem::directory_iterator(local_.path())) (void)e, ++entries;
    // The one entry is keep.bin itself. The directory is shared by all the cases, so a leftover
    // from one would also fail those after it.
    EXPECT_EQ(entries, 1) << "no partial file is left";
    EXPECT_FALSE(window_.Progress().shown) << "the progress display has ended";
    ftp().Close();
    server_.reset();
  }
}

TEST_F(Ftp, StoresListsCopiesAndTheDatabin) {
  Serve();
  WriteFile(local_ / "up.txt", "upload");
  WriteFile(local_ / "empty.txt", "");
  ASSERT_EQ(Open(1), 0);
  EXPECT_EQ(ftp().SendFile(local_ / "up.txt", "up.txt"), 0);
  EXPECT_EQ(ReadFile(server_->root() + "/up.txt"), "upload");
  // An empty ordinary file is refused with a code of its own, while the databin upload below
  // accepts the same file.
  EXPECT_EQ(ftp().SendFile(local_ / "empty.txt", "e.txt"), net::kFtpNoFileToSend);
  EXPECT_EQ(ftp().SendDatabin(local_ / "empty.txt"), 0) << "an empty databin upload is sent";
  // The last argument picks the operation: 0 copies, 1 appends, 11 appends and then deletes the
  // source. all.txt does not exist at first, so the append creates it with "upload", and the
  // second append makes it "uploadupload".
  EXPECT_EQ(ftp().CopyFile("up.txt", "copy.txt", 0), 0);
  EXPECT_EQ(ftp().CopyFile("up.txt", "all.txt", 1), 0);
  EXPECT_EQ(ftp().CopyFile("copy.txt", "all.txt", 11), 0);  // APPDEL
  EXPECT_EQ(ReadFile(server_->root() + "/all.txt"), "uploadupload");
  EXPECT_FALSE(Exists(server_->root() + "/copy.txt"));
  // A missing source on the server counts as a failed send, not a failed get.
  EXPECT_EQ(ftp().CopyFile("nothing.txt", "x.txt", 0), net::kFtpSendFailed);
  EXPECT_EQ(ftp().GetDir(local_ / "list.txt"), 0);
  EXPECT_NE(ReadFile(local_ / "list.txt").find("up.txt"), std::string::npos);
  EXPECT_EQ(ftp().ChangeDir("nowhere"), net::kFtpCwdFailed);
  ftp().Close();
  std::vector<std::string> sent = server_->Commands();
  EXPECT_TRUE(Has(sent, "STOR")) << "the databin store has no name";
  int databin = 0;
  for (auto& e : std::filesystem::directory_iterator(server_->root() + "/databin")) (void)e, ++databin;
  EXPECT_EQ(databin, 1);
}

TEST_F(Ftp, NamesWithLineBreaksAreRefusedBeforeAnythingIsSent) {
  Serve();
  WriteFile(server_->root() + "/x", "x");
  ASSERT_EQ(Open(1), 0);
  // The log-in's commands are counted first, so that the loop below judges only what the refused
  // calls sent.
  const size_t before = server_->Commands().size();
  // Passed through unchecked, this name would put a second command, DELE x, on the control
  // connection. The file x on the server is there to show that this did not happen.
  EXPECT_EQ(ftp().GetFile(local_ / "x", "x\r\nDELE x"), net::kFtpGetFailed);
  EXPECT_EQ(ftp().ChangeDir(std::string("a\nb")), net::kFtpCwdFailed);
  // The explicit length keeps the zero byte and the z after it; built from the literal alone, the
  // string would end at "y" and be a harmless name.
  EXPECT_EQ(ftp().CopyFile("x", std::string("y\0z", 3), 0), net::kFtpSendFailed);
  EXPECT_TRUE(Exists(server_->root() + "/x"));
  std::vector<std::string> sent = server_->Commands();
  // TYPE and PASV carry no file name, so a transfer may send them before its name is refused.
  // Anything else means part of a refused name's command went out.
  for (size_t i = before; i < sent.size(); ++i)
    EXPECT_TRUE(sent[i] == "PASV" || sent[i].rfind("TYPE", 0) == 0) << sent[i];
  EXPECT_NE(Logged().find("FTP:Refused"), std::string::npos);
  ftp().Close();
}

// The relay's replies and results, and the register of the last file sent.
TEST_F(Ftp, RelayRepliesAndTheRegister) {
  Serve({"--cipher", "k3y", "--confirm", "CONFIRMATION14"});
  WriteFile(server_->root() + "/r.txt", "remote");
  WriteFile(local_ / "s.txt", "send me");
  // These defaults let the bare command "1" open a connection without naming host, user or
  // password.
  relay_->SetDefaults("127.0.0.1", "dock", "dock");
  // The register keeps its record, FTPSENDX.INI, in this directory, which is where the check
  // further down reads it.
  relay_->SetRegister(local_.path(), true, 0);
  // The rows run in order on one session and build on each other: the cipher is set before the
  // open, the second send of s.txt finds the first one recorded, and the copies use files sent
  // earlier. Moving a row can change the replies of later ones.
  struct Case {
    std::string command;
    int result;
    std::string reply;
  } cases[] = {
      {"2", 0, "FTP CLOSE N/A"},
      {"7,k3y", 0, "DR CMD SUCCESSFUL"},
      {"1", 0, "FTP OPEN SUCCESSFUL ^CONFIRMATION14"},
      {"5", 1, "FTP RECV: EMPTY FILENAME"},
      {"5," + local_ / "got.txt" + ",r.txt", 0, "FTP RECV SUCCESSFUL"},
      {"5," + local_ / "no.txt" + ",missing.txt", net::kFtpGetFailed, "FTP RECV FAILED:-133"},
      {"4," + local_ / "s.txt" + ",s.txt", 0, "FTP SEND SUCCESSFUL"},
      {"4," + local_ / "s.txt" + ",s.txt", 0, "FTP SEND ALREADY SENT"},
      {"44," + local_ / "s.txt" + ",s2.txt", 0, "FTP SEND SUCCESSFUL"},
      {"4", 1, "FTP SEND: EMPTY FILENAME"},
      {"6,nowhere", net::kFtpCwdFailed, "FTP CHG DIR FAILED:-132"},
      {"9,r.txt", 1, "FTP COPY/APPEND: EMPTY TARGET FILE"},
      {"9,,x", 1, "FTP COPY/APPEND: EMPTY SOURCE FILE"},
      {"11,s2.txt,moved.txt", 0, "FTP COPY SUCCESSFUL"},
      {"10,r.txt,moved.txt", 0, "FTP APPEND SUCCESSFUL"},
      {"12,nothing,x", net::kFtpSendFailed, "FTP APPEND FAILED:-135"},
      {"3," + local_ / "dir.txt", 0, "FTP DIR SUCCESSFUL"},
      {"13", 99, "INVALID COMMAND:13"},
      {"xyz", 99, "INVALID COMMAND:0"},
  };
  for (const Case& c : cases) {
    std::string reply;
    EXPECT_EQ(net::FtpCommand(*relay_, 1, c.command, &reply), c.result) << c.command;
    EXPECT_EQ(reply, c.reply) << c.command;
  }
  EXPECT_EQ(ReadFile(local_ / "got.txt"), "remote");
  // Command 11 moved s2.txt, holding "send me", to moved.txt, and command 10 then appended r.txt,
  // holding "remote".
  EXPECT_EQ(ReadFile(server_->root() + "/moved.txt"), "send meremote");
  EXPECT_FALSE(Exists(server_->root() + "/s2.txt")) << "COPYDEL removes its source";
  std::string reply;
  EXPECT_EQ(net::FtpCommand(*relay_, 1, "2", &reply), 0);
  EXPECT_EQ(reply.rfind("Conf. #", 0), 0u) << reply;
  EXPECT_EQ(window_.Text(ui::kRemoteLine), " ");
  // The append from r.txt was the last of these operations to succeed; the failed append from
  // "nothing" came later and must not replace it.
  EXPECT_NE(ReadFile(local_ / "FTPSENDX.INI").find("sent=r.txt"), std::string::npos)
      << "the last send, copy or append";

  // With the register off, a second send goes out again and nothing is recorded.
  TempDir off;
  // A fresh directory is needed because local_ already holds an FTPSENDX.INI, so its absence could
  // not be shown there.
  relay_->SetRegister(off.path(), false, 0);
  EXPECT_EQ(net::FtpCommand(*relay_, 1, "7,k3y", &reply), 0);
  EXPECT_EQ(net::FtpCommand(*relay_, 1, "1", &reply), 0) << reply;
  for (int i = 0; i < 2; ++i) {
    // The division binds tighter than the plus, so the remote name is simply the tail of the path
    // text, and the command reads "4,<directory>/s.txt,s3.txt".
    EXPECT_EQ(net::FtpCommand(*relay_, 1, "4," + local_ / "s.txt,s3.txt", &reply), 0);
    EXPECT_EQ(reply, "FTP SEND SUCCESSFUL");
  }
  EXPECT_FALSE(Exists(off / "FTPSENDX.INI"));
  EXPECT_EQ(net::FtpCommand(*relay_, 1, "2", &reply), 0);
  EXPECT_EQ(Logged().find("k3y"), std::string::npos);

  // An open the server refuses at PASS.
  server_ = std::make_unique<FtpServer>(std::vector<std::string>{"--refuse-pass"});
  ftp().SetControlPort(server_->port());
  EXPECT_EQ(net::FtpCommand(*relay_, 1, "1", &reply), net::kFtpOpenPass);
  EXPECT_EQ(reply, "FTP OPEN FAILED:-6");
  // An auto-open that fails answers with the open's result.
  EXPECT_EQ(net::FtpCommand(*relay_, 1, "5,x,y", &reply), net::kFtpOpenPass);
  EXPECT_EQ(reply, "FTP OPEN FAILED:-6");
}

// The port is the fifth number times 256 plus the sixth: 195 * 256 + 80 = 50000, and 4 * 256 + 1 =
// 1025. With either number absent the result is -1 and the port string stays empty.
TEST(FtpPasvPort, FifthAndSixthNumbers) {
  struct Case {
    const char* line;
    int result;
    const char* port;
  } cases[] = {
      {"227 Entering Passive Mode (127,0,0,1,195,80)", 0, "50000"},
      {"227 (127,0,0,1,4,1)", 0, "1025"},
      {"227 Entering Passive Mode (127,0,0,1)", -1, ""},
      {"227 Entering Passive Mode (127,0,0,1,195)", -1, ""},
      // Numbers that do not fit a long came from a broken or hostile server: no port, and no
      // arithmetic that overflows (the fuzz target's first finding).
      {"227 (1,2,3,4,99999999999999999999999,0)", -1, ""},
      {"227 (1,2,3,4,195,99999999999999999999999)", -1, ""},
      {"227 (1,2,3,4,-99999999999999999999999,0)", -1, ""},
  };
  for (const Case& c : cases) {
    std::string port;
    EXPECT_EQ(net::FtpPasvPort(c.line, &port), c.result) << c.line;
    EXPECT_EQ(port, c.port) << c.line;
  }
}

// The port is plain decimal here, not two bytes, and must lie from 1 to 65535. The closing
// delimiter is required as well: "(|||50000)" fails although its number is complete.
TEST(FtpEpsvPort, NumberBetweenTheThirdAndFourthDelimiter) {
  struct Case {
    const char* line;
    int result;
    const char* port;
  } cases[] = {
      {"229 Entering Extended Passive Mode (|||50000|)", 0, "50000"},
      {"229 (!!!2121!)", 0, "2121"},  // any printable delimiter, the same four times
      {"229 Entering Extended Passive Mode (|||65535|)", 0, "65535"},
      {"229 Entering Extended Passive Mode (|||65536|)", -1, ""},
      {"229 Entering Extended Passive Mode (|||0|)", -1, ""},
      {"229 Entering Extended Passive Mode (||||)", -1, ""},
      {"229 Entering Extended Passive Mode (|||50000)", -1, ""},
      {"229 Entering Extended Passive Mode (|2|::1|50000|)", -1, ""},  // no address may come
      {"229 Entering Extended Passive Mode (|||9999999999999|)", -1, ""},
      {"229 Entering Extended Passive Mode", -1, ""},
      {"229 (", -1, ""},
  };
  for (const Case& c : cases) {
    std::string port;
    EXPECT_EQ(net::FtpEpsvPort(c.line, &port), c.result) << c.line;
    EXPECT_EQ(port, c.port) << c.line;
  }
}

// Only the first parenthesised group is looked at: "(binary)" gives 0 even though "(1234 bytes)"
// follows it. The word matches in either case, and 0 also stands for a reply that names no size.
TEST(FtpReplySize, FirstGroupWithBytes) {
  EXPECT_EQ(net::FtpReplySize("150 Opening BINARY mode data connection for x (1234 bytes)."), 1234);
  EXPECT_EQ(net::FtpReplySize("150 Opening (binary) data connection for x (1234 bytes)."), 0);
  EXPECT_EQ(net::FtpReplySize("150 (99 BYTES)"), 99);
  EXPECT_EQ(net::FtpReplySize("150 no group"), 0);
}

}  // namespace
