// The IP relay commands from the project's terminal simulator through the real program to
// dockipd over TLS: iptls=yes with the test CA, the server with a certificate made at test
// time (which takes nothing but TLS). The same replies as in plain text, and the files byte
// for byte at both ends.
#include <sys/stat.h>

#include <sstream>

#include "dockterm_line.h"
#include "support/ip_server.h"
#include "support/tls_certs.h"

using namespace testing_support;

namespace {

using DocktermTls = DocktermLine;

TEST_F(DocktermTls, RelayCommandsToDockipdInsideTls) {
  const TlsCerts certs;
  IpServer server({"--tls-cert", certs.good().cert, "--tls-key", certs.good().key});
  ::mkdir((home_ / "work").c_str(), 0755);
  const std::string file = Pattern(300000);
  WriteFile(home_ / "work/up.bin", file);
  timings_ = "call.read=1000,ip.reply=5000";
  Start("workdir=" + home_ / "work/\r\nlogfile=append\r\niphost=localhost\r\nipport=" +
        std::to_string(server.port()) + "\r\nipuser=dock\r\niptls=yes\r\ntlscafile=" +
        certs.ca_file() + "\r\n");
  const std::pair<std::string, std::string> steps[] = {
      {"IPCOMM,OPEN", "IP OPEN SUCCESSFUL ^"},
      {"IPCOMM,SEND,up.bin,stored.bin", "IP SEND SUCCESSFUL"},
      {"IPCOMM,RECV,back.bin,stored.bin", "IP RECV SUCCESSFUL"},
      {"IPCOMM,DIR,list.txt", "IP DIR SUCCESSFUL"},
      {"IPCOMM,CLOSE", "IP CLOSE SUCCESSFUL"},
  };
  std::string script;
  for (const auto& [command, reply] : steps) script += command + "\n";
  WriteFile(home_ / "script.txt", script);
  std::string out;
  EXPECT_EQ(Dockterm({"--script", home_ / "script.txt"}, &out), 0) << out;
  std::vector<std::string> replies;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("reply ", 0) == 0) replies.push_back(line);
  ASSERT_EQ(replies.size(), std::size(steps)) << out;
  for (size_t i = 0; i < replies.size(); ++i)
    EXPECT_EQ(replies[i], "reply STX status=0 text=\"" + steps[i].second + "\" checksum=ok")
        << steps[i].first;
  EXPECT_TRUE(ReadFile(server.root() + "stored.bin") == file);
  EXPECT_TRUE(ReadFile(home_ / "work/back.bin") == file);
  EXPECT_NE(ReadFile(home_ / "work/list.txt").find(" stored.bin\n"), std::string::npos);
}

}  // namespace
