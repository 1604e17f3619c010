// The WEB and IPCOMM verbs inside TLS through the real program: the test web server and
// dockipd with certificates made at test time, the same sub-commands and replies as in
// plain text (and the same request bytes), and every refusal with its reason in the log and
// nothing of the exchange sent.
#include <sys/stat.h>

#include <memory>

#include "line_fixture.h"
#include "support/ip_server.h"
#include "support/tls_certs.h"
#include "support/web_server.h"
#include "web_cases.h"

using namespace std::chrono_literals;
using namespace testing_support;

namespace {

std::vector<std::string> TlsOptions(const TestCert& cert) {
  return {"--tls-cert", cert.cert, "--tls-key", cert.key};
}

std::string CaSetting() { return "tlscafile=" + Certs().ca_file() + "\r\n"; }

struct Case {
  std::string body;
  std::string reply;
};

// One line of the real program, on its own home and pty; a test may run two side by side.
class Line : public LineTest {
 public:
  void TestBody() override {}
  void StartFor(int port, const std::string& host, const std::string& extra) {
    ::mkdir((home_ / "work").c_str(), 0755);
    WriteFile(home_ / "work/up.txt", Pattern(200000));
    timings_ = "call.read=1000,http.step_pause=1,http.receive=5000,ip.reply=5000";
    Start("workdir=" + home_ / "work/\r\niphost=" + host + "\r\nipport=" + std::to_string(port) +
          "\r\nipuser=dock\r\nlogfile=append\r\n" + extra);
  }
  using LineTest::Ask;
  using LineTest::SeeOutput;
  using LineTest::Output;
  std::string Work(const std::string& name) const { return ReadFile(home_ / ("work/" + name)); }
};

// The WEB sub-commands against a fresh server (plain or TLS): the requests it received.
std::vector<std::string> RunWeb(const std::vector<std::string>& server_options,
                                const std::string& extra) {
  WebServer server(server_options);
  Line line;
  line.StartFor(server.port(), "127.0.0.1", extra);
  for (const WebCase& c : WebSubCommandCases())
    EXPECT_EQ(line.Ask(c.body, 600, 15s), c.reply) << c.body;
  EXPECT_TRUE(line.Work("back.txt") == Pattern(200000));
  EXPECT_NE(line.Work("list.txt").find(" up.txt\n"), std::string::npos);
  EXPECT_EQ(ReadFile(server.root() + "copy.txt").size(), 400000u);
  return server.Requests();
}

// Every WEB sub-command inside TLS gives the reply it gives in plain text, and the server
// receives the same request bytes.
TEST(TlsVerb, WebSubCommandsInsideTlsSendThePlainBytes) {
  const std::vector<std::string> plain = RunWeb({}, "");
  const std::vector<std::string> tls =
      RunWeb(TlsOptions(Certs().good()), "webtls=yes\r\n" + CaSetting());
  ASSERT_GE(plain.size(), 9u);
  EXPECT_EQ(tls, plain);
}

// The IPCOMM sub-commands inside TLS, on the command and the data connections.
TEST(TlsVerb, IpcommInsideTls) {
  IpServer server(TlsOptions(Certs().good()));
  Line line;
  line.StartFor(server.port(), "localhost", "iptls=yes\r\n" + CaSetting());
  const Case cases[] = {
      {"IPCOMM,OPEN", Reply('0', "IP OPEN SUCCESSFUL ^")},
      {"IPCOMM,SEND,up.txt", Reply('0', "IP SEND SUCCESSFUL")},
      {"IPCOMM,RECV,back.txt,up.txt", Reply('0', "IP RECV SUCCESSFUL")},
      {"IPCOMM,DIR,list.txt", Reply('0', "IP DIR SUCCESSFUL")},
      {"IPCOMM,COPY,up.txt,copy.txt", Reply('0', "IP COPY SUCCESSFUL")},
      {"IPCOMM,CWD,nowhere", Reply('1', "IP CHG DIR FAILED:3")},
      {"IPCOMM,CLOSE", Reply('0', "IP CLOSE SUCCESSFUL")},
  };
  for (const Case& c : cases) EXPECT_EQ(line.Ask(c.body, 600, 15s), c.reply) << c.body;
  EXPECT_TRUE(ReadFile(server.root() + "up.txt") == Pattern(200000));
  EXPECT_TRUE(line.Work("back.txt") == Pattern(200000));
  EXPECT_NE(line.Work("list.txt").find(" up.txt\n"), std::string::npos);
}

struct Refusal {
  const char* what;
  const TestCert* cert;  // nullptr: a plain server
  const char* host;
  std::string settings;  // besides webtls/iptls; "%CA%" is the test CA's setting
  const char* reason;    // in the log line; nullptr: a plain setting against a TLS server
};

std::string Settings(const Refusal& r) {
  std::string s = r.settings;
  if (const size_t at = s.find("%CA%"); at != std::string::npos) s.replace(at, 4, CaSetting());
  return s;
}

std::vector<Refusal> Refusals() {
  return {
      {"UnknownCa", &Certs().good(), "127.0.0.1", "", "unknown issuer"},
      {"WrongName", &Certs().other_name(), "localhost", "%CA%", "name mismatch"},
      {"Expired", &Certs().expired(), "127.0.0.1", "%CA%", "expired"},
      {"PinMismatch", &Certs().self_signed(), "127.0.0.1", "tlspin=" + Certs().good().pin + "\r\n",
       "pin mismatch"},
      // The test web server waits for a request head that the hello never completes; a
      // server that answers at once is refused as OpenSSL reads it (io_tests).
      {"PlainServer", nullptr, "127.0.0.1", "%CA%", "timed out"},
  };
}

// A refused certificate (or a server that speaks no TLS) fails the verb as a failed connect:
// the log line names the reason, and the server never sees a request.
TEST(TlsVerb, WebRefusalsNameTheirReasonAndSendNothing) {
  for (const Refusal& r : Refusals()) {
    SCOPED_TRACE(r.what);
    WebServer server(r.cert ? TlsOptions(*r.cert) : std::vector<std::string>{});
    Line line;
    line.StartFor(server.port(), r.host, "webtls=yes\r\n" + Settings(r));
    EXPECT_EQ(line.Ask("WEB,,,,RECV,back.txt,up.txt", 600, 15s), Reply('1', "WEB RETURN: 99"));
    const std::string log_line = "TLS to " + std::string(r.host) + ":" +
                                 std::to_string(server.port()) + " refused: " + r.reason;
    EXPECT_TRUE(line.SeeOutput(log_line)) << line.Output();
    // A plain server reads the TLS hello as a request of its own, which it cannot take;
    // no request of the verb's ever reaches it.
    EXPECT_EQ(server.Heads().find("/file="), std::string::npos) << server.Heads();
  }
}

// A plain setting against a TLS server: the server sees no TLS hello, and the client fails
// cleanly on what comes back.
TEST(TlsVerb, PlainSettingAgainstTlsServersFailsCleanly) {
  {
    WebServer server(TlsOptions(Certs().good()));
    Line line;
    line.StartFor(server.port(), "127.0.0.1", CaSetting());
    EXPECT_EQ(line.Ask("WEB,,,,RECV,back.txt,up.txt", 600, 15s), Reply('1', "WEB RETURN: 99"));
    EXPECT_TRUE(server.WaitForEvent("TLS handshake failed")) << server.Events();
  }
  {
    IpServer server(TlsOptions(Certs().good()));
    Line line;
    line.StartFor(server.port(), "127.0.0.1", CaSetting());
    const std::string reply = line.Ask("IPCOMM,OPEN", 600, 20s);
    EXPECT_NE(reply, Reply('0', "IP OPEN SUCCESSFUL ^"));
    EXPECT_EQ(reply.substr(0, 2), "\x02" "1") << reply;
    EXPECT_TRUE(server.WaitForLog("TLS refused")) << server.Log();
  }
}

// The IP server's refusals: the same reasons, and dockipd never sees a log-in.
TEST(TlsVerb, IpcommRefusalsNameTheirReasonAndSendNothing) {
  for (const Refusal& r : Refusals()) {
    SCOPED_TRACE(r.what);
    if (r.cert == nullptr) continue;  // a plain dockipd waits for the client: a time-out
    IpServer server(TlsOptions(*r.cert));
    Line line;
    line.StartFor(server.port(), r.host, "iptls=yes\r\n" + Settings(r));
    const std::string reply = line.Ask("IPCOMM,OPEN", 600, 15s);
    EXPECT_EQ(reply.substr(0, 2), "\x02" "1") << reply;
    const std::string log_line = "TLS to " + std::string(r.host) + ":" +
                                 std::to_string(server.port()) + " refused: " + r.reason;
    EXPECT_TRUE(line.SeeOutput(log_line)) << line.Output();
    EXPECT_TRUE(server.WaitForLog("TLS refused")) << server.Log();
    EXPECT_EQ(server.Log().find("connected"), std::string::npos) << server.Log();
  }
}

}  // namespace
