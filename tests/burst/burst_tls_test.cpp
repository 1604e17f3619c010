// Burst forwarding to the test web server over HTTPS, through the real program: burst.ini's
// webtls=yes with the main INI's CA file. Each stream reaches the server byte for byte inside
// TLS with the request heads of a plain run; a certificate the program refuses keeps the
// stream file, and the log names the reason.
#include <string>
#include <vector>

#include "burst_fixture.h"
#include "support/tls_certs.h"
#include "support/web_server.h"

namespace testing_support {
namespace {

using namespace std::chrono_literals;

std::vector<std::string> TlsOptions(const TestCert& cert) {
  return {"--tls-cert", cert.cert, "--tls-key", cert.key};
}

// One burst run of the real program forwarding to a web server; a test may run two in turn.
class Forwarding : public BurstTest {
 public:
  void TestBody() override {}
  void StartFor(int port, const std::string& burst_ini, const std::string& setup) {
    timings_ = "http.step_pause=10,http.receive=20000";
    switches_ = {"-V"};
    Start("destination=2\r\nhttpretry=0\r\n" + burst_ini,
          "logfile=APPEND\r\niphost=127.0.0.1\r\nipport=" + std::to_string(port) +
              "\r\nipuser=scanner7\r\n" + setup);
  }
  void Send(const std::string& data) { line_.Write(kStx + data + kEtx); }
  using BurstTest::Output;
  using BurstTest::SeeOutput;
  using BurstTest::StreamFile;
};

// Two streams to a fresh server (plain or TLS): the request heads it received.
std::vector<std::string> ForwardTwo(const std::vector<std::string>& server_options,
                                    const std::string& burst_ini, const std::string& setup) {
  WebServer web(server_options);
  Forwarding run;
  run.StartFor(web.port(), burst_ini, setup);
  const std::string first = Counted(70000, 'a'), second = Counted(300, 'b');
  run.Send(first);
  EXPECT_TRUE(run.SeeOutput("DATA SENT TO HTTP SERVER : CONF# 1")) << run.Output();
  run.Send(second);
  EXPECT_TRUE(run.SeeOutput("DATA SENT TO HTTP SERVER : CONF# 2")) << run.Output();
  EXPECT_TRUE(ReadFile(web.root() + "orders/A000001.DAT") == first);
  EXPECT_EQ(ReadFile(web.root() + "orders/A000002.DAT"), second);
  EXPECT_TRUE(Eventually([&] { return !Exists(run.StreamFile(1)) && !Exists(run.StreamFile(2)); }))
      << run.Output();
  return web.Requests();
}

TEST(BurstTls, StreamsGoInsideTlsWithThePlainRequests) {
  const std::vector<std::string> plain = ForwardTwo({}, "", "");
  const std::vector<std::string> tls = ForwardTwo(
      TlsOptions(Certs().good()), "webtls=yes\r\n", "tlscafile=" + Certs().ca_file() + "\r\n");
  ASSERT_EQ(plain.size(), 4u);
  EXPECT_EQ(tls, plain);
}

// The server's certificate is signed by a CA the program does not know: the stream stays on
// disk, the log names the reason, and the server never sees a request.
TEST(BurstTls, RefusedCertificateKeepsTheStreamFile) {
  WebServer web(TlsOptions(Certs().good()));
  Forwarding run;
  run.StartFor(web.port(), "webtls=yes\r\n", "");
  const std::string data = Counted(2500, 'r');
  run.Send(data);
  EXPECT_TRUE(run.SeeOutput("TLS to 127.0.0.1:" + std::to_string(web.port()) +
                            " refused: unknown issuer"))
      << run.Output();
  EXPECT_TRUE(run.SeeOutput("HTTP Send Failed RC:")) << run.Output();
  EXPECT_EQ(ReadFile(run.StreamFile(1)), data);
  EXPECT_EQ(run.Output().find("DATA SENT TO HTTP SERVER"), std::string::npos) << run.Output();
  EXPECT_EQ(web.Heads(), "");
}

}  // namespace
}  // namespace testing_support
