// The terminal's FTP verb with ftptls=yes through the real program, against vsftpd with TLS
// forced and session reuse required: transfers both ways in passive and active mode byte for
// byte, a listing, and the refusals (no AUTH TLS, a certificate that fails its check), each
// with nothing of the log-in sent.
#include <memory>
#include <random>

#include "line_fixture.h"
#include "support/ftp_server.h"
#include "support/tls_certs.h"
#include "support/vsftpd_server.h"

using namespace std::chrono_literals;
using namespace testing_support;

namespace {

std::string RandomBytes(size_t n) {
  std::mt19937 gen(4711);
  std::string bytes(n, '\0');
  for (char& c : bytes) c = static_cast<char>(gen());
  return bytes;
}

class FtpsVerb : public LineTest {
 protected:
  void StartWith(const TestCert& cert, const std::vector<std::string>& server_extra = {},
                 const std::string& setup_extra = "") {
    server_ = std::make_unique<VsftpdServer>(cert.cert, cert.key, server_extra);
    ::mkdir((home_ / "work").c_str(), 0755);
    timings_ = "call.read=1000,ftp.data=10000";
    Start("workdir=" + home_ / "work\r\nlogfile=append\r\nftptls=yes\r\ntlscafile=" +
          Certs().ca_file() + "\r\nftpdataport=" + std::to_string(FreeDataPort()) + "\r\n" +
          setup_extra);
  }
  std::string Open(int passive) {
    return Ask("FTP,OPEN,127.0.0.1,anonymous,guest," + std::to_string(passive) + "," +
                   std::to_string(server_->port()),
               600, 20s);
  }
  std::string Log() { return Output() + ReadFile(home_ / "dockrun.log"); }
  std::unique_ptr<VsftpdServer> server_;
};

TEST_F(FtpsVerb, TransfersBothWaysPassiveAndActive) {
  StartWith(Certs().good());
  const std::string bytes = RandomBytes(4 * 1024 * 1024 + 17);
  WriteFile(home_ / "work/up.bin", bytes);
  for (int passive : {1, 0}) {
    SCOPED_TRACE(passive ? "passive" : "active");
    ::unlink((home_ / "work/back.bin").c_str());
    ::unlink((server_->pub() + "up.bin").c_str());
    ASSERT_EQ(Open(passive), Reply('0', "FTP OPEN SUCCESSFUL ^"));
    EXPECT_EQ(Ask("FTP,CWD,pub", 600, 20s), Reply('0', "FTP CHG DIR SUCCESSFUL"));
    EXPECT_EQ(Ask("FTP,SEND,up.bin", 600, 60s), Reply('0', "FTP SEND SUCCESSFUL"));
    EXPECT_TRUE(ReadFile(server_->pub() + "up.bin") == bytes) << "stored byte for byte";
    EXPECT_EQ(Ask("FTP,RECV,back.bin,up.bin", 600, 60s), Reply('0', "FTP RECV SUCCESSFUL"));
    EXPECT_TRUE(ReadFile(home_ / "work/back.bin") == bytes) << "fetched byte for byte";
    EXPECT_EQ(Ask("FTP,DIR,list.txt", 600, 20s), Reply('0', "FTP DIR SUCCESSFUL"));
    EXPECT_NE(ReadFile(home_ / "work/list.txt").find("up.bin"), std::string::npos);
    EXPECT_EQ(Ask("FTP,CLOSE", 600, 20s).substr(0, 2), "\x02" "0");
  }
  // TLS first, the log-in inside it, the data protected before the first transfer; vsftpd
  // (require_ssl_reuse) served every data connection, so each resumed the session.
  const std::vector<std::string> sent = server_->Commands();
  ASSERT_GE(sent.size(), 6u);
  EXPECT_EQ(sent[0], "AUTH TLS");
  EXPECT_EQ(sent[1], "USER anonymous");
  EXPECT_EQ(sent[2].substr(0, 4), "PASS");
  EXPECT_EQ(sent[3], "PBSZ 0");
  EXPECT_EQ(sent[4], "PROT P");
  EXPECT_EQ(sent[5], "TYPE I");
  EXPECT_EQ(std::count(sent.begin(), sent.end(), "PASV"), 3);
  EXPECT_EQ(std::count_if(sent.begin(), sent.end(),
                          [](const std::string& l) { return l.rfind("PORT ", 0) == 0; }),
            3);
}

// Each refusal fails the open before the log-in: the server saw AUTH TLS and nothing after
// it, so no user name or password ever crossed in plain text or to a stranger, and the log
// names the reason.
TEST_F(FtpsVerb, RefusalsSendNothingAfterAuthTls) {
  struct Case {
    const char* name;
    const TestCert& cert;
    std::vector<std::string> server_extra;
    std::string setup_extra;
    const char* logged;
  } cases[] = {
      {"no AUTH TLS", Certs().good(), {"ssl_enable=NO"}, "", "AUTH TLS refused"},
      {"unknown CA", Certs().self_signed(), {}, "", "refused: unknown issuer"},
      {"name mismatch", Certs().other_name(), {}, "", "refused: name mismatch"},
      {"pin mismatch", Certs().good(), {}, "tlspin=" + Certs().self_signed().pin + "\r\n",
       "refused: pin mismatch"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartWith(c.cert, c.server_extra, c.setup_extra);
    EXPECT_EQ(Open(1), Reply('1', "FTP OPEN FAILED:-4"));
    child_->Signal(SIGTERM);
    child_->Wait(10s);
    EXPECT_NE(Log().find(c.logged), std::string::npos) << Log();
    EXPECT_EQ(server_->Commands(), std::vector<std::string>{"AUTH TLS"});
    child_.reset();
    server_.reset();
  }
}

// The CIPHER step of the log-in inside TLS, against the project's own test server with its
// TLS handler. Only the control connection is tried: that server resets data connections
// that resume the control connection's session, which every FTPS client here does.
TEST_F(LineTest, FtpsCipherStepInsideTls) {
  const std::string password = "Pw-4711-secret", cipher = "Ci-0815-secret";
  FtpServer server({"--password", password, "--cipher", cipher, "--confirm", "CONF-TLS-00042",
                    "--tls-cert", Certs().good().cert, "--tls-key", Certs().good().key});
  Start("logfile=append\r\nftptls=yes\r\ntlscafile=" + Certs().ca_file() + "\r\n");
  EXPECT_EQ(Ask("FTP,CIPHER," + cipher), Reply('0', "DR CMD SUCCESSFUL"));
  EXPECT_EQ(Ask("FTP,OPEN,127.0.0.1,dock," + password + ",1," + std::to_string(server.port()),
                600, 20s),
            Reply('0', "FTP OPEN SUCCESSFUL ^CONF-TLS-00042"));
  const std::vector<std::string> expected{"AUTH TLS", "USER dock", "PASS " + password,
                                          "CIPHER " + cipher, "PBSZ 0", "PROT P", "TYPE I"};
  EXPECT_EQ(server.Commands(), expected);
}

}  // namespace
