// The three relays through the real program to servers on the IPv6 loopback address: FTP
// passive and active with their extended commands on the wire, IPCOMM to dockipd, WEB to the
// test web server with the Host line in brackets; and the host given bare or in brackets.
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <memory>

#include "line_fixture.h"
#include "support/ftp_server.h"
#include "support/ip_server.h"
#include "support/web_server.h"

using namespace std::chrono_literals;
using namespace testing_support;

namespace {

bool HasIpv6Loopback() {
  base::UniqueFd fd(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in6 sa{};
  sa.sin6_family = AF_INET6;
  sa.sin6_addr = in6addr_loopback;
  return fd && ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0;
}

class Ipv6Verb : public LineTest {
 protected:
  void SetUp() override {
    if (!HasIpv6Loopback()) GTEST_SKIP() << "no IPv6 loopback on this machine";
    ::mkdir((home_ / "work").c_str(), 0755);
    WriteFile(home_ / "work/up.txt", "relayed bytes");
  }
};

bool StartsWith(const std::string& s, const std::string& prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

// Passive and active, the host from the settings bare and in brackets: every transfer's data
// command is the extended one, and PASV and PORT never go.
TEST_F(Ipv6Verb, FtpPassiveAndActiveUseEpsvAndEprt) {
  FtpServer server({"--host", "::1"});
  timings_ = "call.read=1000,ftp.data=2000";
  const std::string data_port = std::to_string(FreeDataPort());
  Start("workdir=" + home_ / "work\r\nhost=[::1]\r\nuser=dock\r\npassword=dock\r\n"
        "ftpdataport=" + data_port + "\r\n");
  const std::string port = std::to_string(server.port());
  struct Case {
    const char* mode;  // the OPEN's passive field
    const char* host;  // the OPEN's host field ("": the setting)
    std::string want;  // the data command
  } cases[] = {
      {"1", "", "EPSV"},
      {"0", "", "EPRT |2|::1|" + data_port + "|"},
      {"1", "::1", "EPSV"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " " + c.host);
    const size_t before = server.Commands().size();
    EXPECT_EQ(Ask(std::string("FTP,OPEN,") + c.host + ",,," + c.mode + "," + port, 600, 15s),
              Reply('0', "FTP OPEN SUCCESSFUL ^"));
    EXPECT_EQ(Ask("FTP,SEND,up.txt", 600, 15s), Reply('0', "FTP SEND SUCCESSFUL"));
    EXPECT_EQ(Ask("FTP,RECV,back.txt,up.txt", 600, 15s), Reply('0', "FTP RECV SUCCESSFUL"));
    EXPECT_EQ(Ask("FTP,DIR,list.txt", 600, 15s), Reply('0', "FTP DIR SUCCESSFUL"));
    EXPECT_EQ(Ask("FTP,CLOSE", 600, 15s).substr(0, 2), "\x02" "0");
    EXPECT_EQ(ReadFile(server.root() + "/up.txt"), "relayed bytes");
    EXPECT_EQ(ReadFile(home_ / "work/back.txt"), "relayed bytes");
    EXPECT_NE(ReadFile(home_ / "work/list.txt").find("up.txt"), std::string::npos);
    const std::vector<std::string> sent = server.Commands();
    int data_commands = 0;
    for (size_t i = before; i < sent.size(); ++i) {
      EXPECT_FALSE(StartsWith(sent[i], "PASV") || StartsWith(sent[i], "PORT")) << sent[i];
      if (StartsWith(sent[i], "EP")) {
        EXPECT_EQ(sent[i], c.want);
        ++data_commands;
      }
    }
    EXPECT_EQ(data_commands, 3);
  }
}

TEST_F(Ipv6Verb, IpcommReachesDockipd) {
  IpServer server({"--listen", "::1"});
  timings_ = "call.read=1000,ip.stream_result=3000";
  Start("workdir=" + home_ / "work/\r\niphost=::1\r\nipport=" + std::to_string(server.port()) +
        "\r\nipuser=dock\r\n");
  EXPECT_EQ(Ask("IPCOMM,OPEN", 600, 15s), Reply('0', "IP OPEN SUCCESSFUL ^"));
  EXPECT_EQ(Ask("IPCOMM,SEND,up.txt", 600, 15s), Reply('0', "IP SEND SUCCESSFUL"));
  EXPECT_EQ(Ask("IPCOMM,RECV,back.txt,up.txt", 600, 15s), Reply('0', "IP RECV SUCCESSFUL"));
  EXPECT_EQ(Ask("IPCOMM,DIR,list.txt", 600, 15s), Reply('0', "IP DIR SUCCESSFUL"));
  EXPECT_EQ(ReadFile(server.root() + "up.txt"), "relayed bytes");
  EXPECT_EQ(ReadFile(home_ / "work/back.txt"), "relayed bytes");
  EXPECT_NE(ReadFile(home_ / "work/list.txt").find("up.txt"), std::string::npos);
}

TEST_F(Ipv6Verb, WebReachesTheWebServerWithTheHostInBrackets) {
  WebServer server({"--host", "::1"});
  timings_ = "call.read=1000,http.step_pause=1,http.receive=5000";
  Start("workdir=" + home_ / "work/\r\niphost=127.0.0.1\r\nipport=" +
        std::to_string(server.port()) + "\r\nipuser=dock\r\n");
  // The host in the command's own field, bare and in brackets, over the setting.
  EXPECT_EQ(Ask("WEB,::1,,,SEND,up.txt", 600, 15s), Reply('0', "WEB RETURN: 0,CALL,1"));
  EXPECT_EQ(Ask("WEB,[::1],,,RECV,back.txt,up.txt", 600, 15s), Reply('0', "WEB RETURN: 0"));
  EXPECT_EQ(ReadFile(home_ / "work/back.txt"), "relayed bytes");
  const std::vector<std::string> requests = server.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[2], "GET /file=up.txt&userid=dock HTTP/1.1\r\nHost: [::1] \r\n"
                         "User-Agent: vrq 1.00 \r\nKRV-CMD: 1 \r\n\r\n");
}

}  // namespace
