// The terminal's FTP verb through the real program, against the test FTP server on loopback:
// the sub-commands and their replies, the overrides of OPEN, ftpdir, names that would become
// a second command, the connection ended with the call, and that no secret is ever shown.
#include <memory>

#include "line_fixture.h"
#include "register_cases.h"
#include "support/ftp_server.h"

using namespace std::chrono_literals;
using namespace testing_support;

namespace {

constexpr const char* kPassword = "Pw-4711-secret";
constexpr const char* kCipher = "Ci-0815-secret";

class FtpVerb : public LineTest {
 protected:
  void StartWith(std::vector<std::string> server_options, const std::string& extra = "",
                 const std::vector<std::string>& args = {}) {
    server_options.insert(server_options.end(), {"--password", kPassword});
    server_ = std::make_unique<FtpServer>(server_options);
    ::mkdir((home_ / "work").c_str(), 0755);
    WriteFile(home_ / "work/up.txt", "relayed bytes");
    timings_ = "call.read=1000,ftp.data=2000";
    // A fixed active data port of the kernel's range, so that tests side by side never meet
    // on 8000 and up (a numbered line's own port, 8000 plus its number, wins over it).
    Start("workdir=" + home_ / "work\r\nhost=127.0.0.1\r\nuser=dock\r\npassword=" + kPassword +
              "\r\nlogfile=append\r\nftpdataport=" + std::to_string(FreeDataPort()) + "\r\n" +
              extra,
          args);
  }
  std::string Port() const { return std::to_string(server_->port()); }
  std::unique_ptr<FtpServer> server_;
};

TEST_F(FtpVerb, SubCommandsAndReplies) {
  StartWith({});
  struct Case {
    std::string body;
    std::string reply;
  } cases[] = {
      {"FTP,OPEN,,,,1," + Port(), Reply('0', "FTP OPEN SUCCESSFUL ^")},
      {"FTP,SEND,up.txt", Reply('0', "FTP SEND SUCCESSFUL")},
      {"FTP,DIR,list.txt", Reply('0', "FTP DIR SUCCESSFUL")},
      {"FTP,RECV,back.txt,up.txt", Reply('0', "FTP RECV SUCCESSFUL")},
      {"FTP,COPYDEL,up.txt,moved.txt", Reply('0', "FTP COPY SUCCESSFUL")},
      {"FTP,RECV,gone.txt,up.txt", Reply('1', "FTP RECV FAILED:-133")},
      {"FTP,RECV,x.txt,moved.txt\rDELE moved.txt", Reply('1', "FTP RECV FAILED:-133")},
      {"FTP,LIST", Reply('1', "INVALID COMMAND")},
      {"FTP,CWD,nowhere", Reply('1', "FTP CHG DIR FAILED:-132")},
  };
  for (const Case& c : cases) EXPECT_EQ(Ask(c.body, 600, 15s), c.reply) << c.body;
  EXPECT_EQ(ReadFile(server_->root() + "/moved.txt"), "relayed bytes")
      << "the name with a line break sent nothing";
  EXPECT_EQ(ReadFile(home_ / "work/back.txt"), "relayed bytes");
  EXPECT_NE(ReadFile(home_ / "work/list.txt").find("up.txt"), std::string::npos);
  EXPECT_FALSE(Exists(home_ / "work/gone.txt"));
  // The call ends: the connection it opened ends with it.
  EXPECT_EQ(Ask("LINESTOP"), Reply('0', ""));
  EXPECT_EQ(child_->Wait(10s), 0);
  std::vector<std::string> sent = server_->Commands();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back(), "QUIT");
}

// A temporary file of the program (an upload under way, or a killed run's leftover) is sent
// as a file that is not there.
TEST_F(FtpVerb, TemporaryFileIsNotSent) {
  StartWith({});
  WriteFile(home_ / "work/.up.txt.part4711", "half an upload");
  EXPECT_EQ(Ask("FTP,OPEN,,,,1," + Port(), 600, 15s), Reply('0', "FTP OPEN SUCCESSFUL ^"));
  const std::string missing = Ask("FTP,SEND,missing.txt", 600, 15s);
  EXPECT_EQ(missing.substr(0, 2), "\x02" "1") << missing;
  EXPECT_EQ(Ask("FTP,SEND,.up.txt.part4711", 600, 15s), missing);
  EXPECT_FALSE(Exists(server_->root() + "/.up.txt.part4711"));
}

TEST_F(FtpVerb, OpenGoesOnToFtpdirAndClosesWhenThatFails) {
  StartWith({}, "ftpdir=no-such-dir\r\n");
  std::string got = Ask("FTP,OPEN,,,,1," + Port(), 600, 15s);
  ASSERT_GE(got.size(), 3u);
  EXPECT_EQ(got[1], '1') << got;
  EXPECT_NE(got.find("Conf. #"), std::string::npos) << "the close's text: " << got;
}

// On a numbered line the listing carries the line's suffix, and active transfers use the
// line's fixed data port (8000 plus the line number) one after another.
TEST_F(FtpVerb, NumberedLineListingAndFixedDataPort) {
  StartWith({}, "", {"-Z2"});
  EXPECT_EQ(Ask("FTP,OPEN,,,,0," + Port(), 600, 15s), Reply('0', "FTP OPEN SUCCESSFUL ^"));
  EXPECT_EQ(Ask("FTP,DIR,list", 600, 15s), Reply('0', "FTP DIR SUCCESSFUL"));
  EXPECT_EQ(Ask("FTP,DIR,list", 600, 15s), Reply('0', "FTP DIR SUCCESSFUL"));
  EXPECT_TRUE(Exists(home_ / "work/listZDIR3"));
  int ports = 0;
  for (const std::string& l : server_->Commands()) {
    if (l.rfind("PORT ", 0) != 0) continue;
    EXPECT_EQ(l.substr(l.size() - 5), "31,67") << l;  // 8003
    ++ports;
  }
  EXPECT_EQ(ports, 2);
}

// The register reads its entry back by the INI rules, which cut a value at ";" and drop
// trailing blanks (register_cases.h).
TEST_F(FtpVerb, RegisterRecordsOnlyNamesThatReadBackUnchanged) {
  StartWith({}, "lastftpsend=yes\r\n");
  EXPECT_EQ(Ask("FTP,OPEN,,,,1," + Port(), 600, 15s), Reply('0', "FTP OPEN SUCCESSFUL ^"));
  ExpectRegisterRecordsOnlyNamesThatReadBack(
      [this](const std::string& body) { return Ask(body, 600, 15s); },
      {"FTP,SEND,", "FTP SEND SUCCESSFUL", "FTP SEND ALREADY SENT"}, home_ / "work/",
      server_->root() + "/");
}

// The cipher value that FTP,CIPHER keeps is for the next log-in only until an IPCOMM command
// comes in between, which forgets it.
TEST_F(FtpVerb, AnIpcommCommandForgetsTheCipher) {
  StartWith({"--cipher", kCipher});
  for (bool ip_between : {false, true}) {
    SCOPED_TRACE(ip_between ? "an IPCOMM command in between" : "none in between");
    EXPECT_EQ(Ask(std::string("FTP,CIPHER,") + kCipher), Reply('0', "DR CMD SUCCESSFUL"));
    if (ip_between) {
      EXPECT_NE(Ask("IPCOMM,CLOSE").find("IP CLOSE"), std::string::npos);
    }
    const std::string opened = Ask("FTP,OPEN,,,,1," + Port(), 600, 15s);
    EXPECT_EQ(opened.substr(0, 2), std::string("\x02") + (ip_between ? "1" : "0")) << opened;
    (void)Ask("FTP,CLOSE");
  }
}

TEST_F(FtpVerb, SecretsNeverShow) {
  StartWith({"--cipher", kCipher}, "", {"-V"});
  EXPECT_EQ(Ask(std::string("FTP,CIPHER,") + kCipher), Reply('0', "DR CMD SUCCESSFUL"));
  EXPECT_EQ(Ask("FTP,OPEN,127.0.0.1,dock," + std::string(kPassword) + ",0," + Port(), 600, 15s)
                .substr(0, 23),
            std::string("\x02") + "0FTP OPEN SUCCESSFUL ^");
  std::string closed = Ask("FTP,CLOSE");
  EXPECT_EQ(closed.substr(0, 2), std::string("\x02") + "0") << closed;
  child_->Signal(SIGTERM);
  child_->Wait(10s);
  const std::string log = ReadFile(home_ / "dockrun.log");
  for (const char* secret : {kPassword, kCipher}) {
    EXPECT_EQ(Output().find(secret), std::string::npos) << secret;
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
  }
}

}  // namespace
