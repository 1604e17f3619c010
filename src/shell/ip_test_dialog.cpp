#include "shell/ip_test_dialog.h"

#include <mutex>

#include "base/strprintf.h"
#include "config/ini.h"
#include "config/settings.h"
#include "config/startup.h"
#include "http/client.h"
#include "io/wake.h"
#include "ipserver/client.h"
#include "net/ftp_client.h"
#include "ui/requests.h"

namespace shell {
namespace {

constexpr const char* kSuccess = "Connect Successful";
constexpr const char* kCwdFailed = "\r\nCWD Failed";
constexpr const char* kListingFile = "testdir";

TestOutcome Failed(int rc, const char* caption) {
  return {base::StrPrintf("Connect Failed\r\nrcode = %d", rc), caption, true, 0};
}

TestOutcome Invalid(const char* caption, int focus) {
  return {"Invalid Input", caption, true, focus};
}

}  // namespace

IpTestDialog::IpTestDialog(const std::string& inipath) {
  config::ReadIniKey(inipath, "setup", "iphost", host, "", 64);
  config::ReadIniKey(inipath, "setup", "ipuser", user, "", 64);
  // Goes through Select so that the kind and the port are set together.
  Select(TestKind::kHttp);
}

void IpTestDialog::Select(TestKind kind) {
  kind_ = kind;
  // Replaces whatever port was typed before, so a port of one's own has to be entered after
  // choosing the kind.
  port = kind == TestKind::kFtp ? "21" : kind == TestKind::kIpServer ? "5000" : "80";
}

TestOutcome IpTestDialog::Test() const {
  return Test(io::Wake{ui::StopWakeFd(), &ui::StopCame});
}

TestOutcome IpTestDialog::Test(const io::Wake& wake) const {
  const std::string h = host.substr(0, 40);
  const std::string u = user.substr(0, 20);
  const std::string p = kind_ == TestKind::kFtp ? password.substr(0, 20) : "";
  const std::string port_text = port.substr(0, 5);
  const std::string dir = cwd.substr(0, 40);
  if (h.empty()) return Invalid("HOST", kIpTestHost);
  if (kind_ == TestKind::kFtp && u.empty()) return Invalid("USER", kIpTestUser);
  // The leading number, read as the INI files' numbers are: "21x" and " 21" are 21.
  const int port_number = config::IniNumber(port_text);
  if (port_number <= 0) return Invalid("Port", kIpTestPort);
  // Every kind connects to the number the check read, not to the text around it.
  const std::string port_digits = std::to_string(port_number);

  const config::Settings settings = config::CurrentSettings();
  const io::TlsSettings checks{settings.tlscafile, settings.tlspin};
  switch (kind_) {
    case TestKind::kHttp: {
      std::string remote = dir.empty() ? std::string("dir") : dir + "\\dir";
      std::string reply;
      // A client of the test's own, with the client's usual times: a call's HTTP command
      // never holds it up. The stop request ends its waits.
      http::HttpClient client({}, wake);
      // TLS as the lines' WEB relay has it: the same settings, the same checks.
      client.SetTls(net::TlsClient(settings.webtls != 0, checks));
      const int rc = http::HttpCommand(client, config::Startup().debug_level.load() == 2,
                                       http::kListing, h, port_digits, u, kListingFile, &remote,
                                       &reply);
      return rc == 0 ? TestOutcome{kSuccess, "HTTP", false, 0} : Failed(rc, "HTTP");
    }
    case TestKind::kIpServer: {
      // A session of the test's own, with the client's usual times: a line's relay, whatever
      // it is doing, neither holds the test up nor loses its connection to it.
      ipserver::IpSession session(ipserver::IpTimings{}, wake);
      session.SetTls(net::TlsClient(settings.iptls != 0, checks));
      const int rc = session.OpenCmd(h, u, port_digits);
      if (rc != 0) return Failed(rc, "IP SERVER");
      const bool cwd_ok = dir.empty() || session.CwdCmd(dir) == 0;
      if (cwd_ok && listing) (void)session.DirCmd(kListingFile);
      session.CloseCmd();
      return {std::string(kSuccess) + (cwd_ok ? "" : kCwdFailed), "IP SERVER", false, 0};
    }
    case TestKind::kFtp: {
      // A session of the test's own: a line's relay, busy or not, is never waited for, and
      // the port typed here reaches no other connection.
      net::FtpSession ftp(ftp_timings_, wake);
      ftp.SetVerbose(config::Startup().debug_level.load());
      ftp.SetControlPort(port_number);
      // TLS as the lines' FTP relay has it: the same settings, the same checks.
      ftp.SetTls(net::TlsClient(settings.ftptls != 0, checks));
      const int rc = net::FtpOpen(ftp, h, u, p, "", passive ? 1 : 0);
      if (rc != 0) return Failed(rc, "FTP");
      const bool cwd_ok = dir.empty() || ftp.ChangeDir(dir) == 0;
      if (cwd_ok && listing) (void)ftp.GetDir(kListingFile);
      net::FtpClose(ftp);
      return {std::string(kSuccess) + (cwd_ok ? "" : kCwdFailed), "FTP", false, 0};
    }
  }
  return {};
}

}  // namespace shell
