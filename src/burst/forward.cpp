// Forwarding a stream file. Destination 2 makes one attempt to hand the file to the server
// and, with httpretry on, asks the operator after each failure whether to try again (the
// headless front end answers No). A file that was not sent stays in the working directory.
#include "burst/forward.h"

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "base/nocase.h"
#include "base/strprintf.h"
#include "config/fs_log.h"
#include "config/log.h"
#include "config/settings.h"
#include "fs/filecopy.h"
#include "http/client.h"
#include "net/ftp_client.h"
#include "protocol/fields.h"
#include "ui/window.h"

namespace burst {
namespace {

void Info(const std::string& text) { config::LogEvent(text, config::kSeverityInfo, 0); }

// ipuser for FTP: user name, password, passive flag. The password goes to the server only.
int SendByFtp(const BurstSettings& b, const Server& server, const std::string& file, long call,
              net::FtpSession& ftp) {
  protocol::Fields user;
  protocol::ParseFields(b.ipuser, user);
  int rc = net::FtpOpen(ftp, server.host, user[0], user[1], "", config::IniNumber(user[2]));
  if (rc != 0) {
    config::LogInfo("FTP Open Failed RC: %d", rc);
    return rc;
  }
  const std::string remote = base::StrPrintf("%s.%5.5ld", b.iptank.c_str(), call);
  rc = ftp.SendFile(file, remote);
  if (rc == 0) {
    ::unlink(file.c_str());
    config::LogInfo("FTP Send Successful: %s", remote.c_str());
  } else {
    config::LogInfo("FTP Send Failed RC: %d", rc);
  }
  net::FtpClose(ftp);
  return rc;
}

// An upload that the server names; its reply may carry a confirmation number.
int SendByHttp(const BurstSettings& b, const Server& server, const std::string& file,
               http::HttpClient& web) {
  std::string remote, reply;
  const int rc = http::HttpCommand(web, config::Verbose(), http::kUploadNamedByServer,
                                   server.host, b.ipport, b.ipuser, file, &remote, &reply);
  if (rc != 0) {
    Info(reply);
    config::LogInfo("HTTP Send Failed RC: %d", rc);
    return rc;
  }
  ::unlink(file.c_str());
  protocol::Fields f;
  protocol::ParseFields(reply, f);  // "WEB RETURN: 0", "CALL", the number
  if (base::ContainsNoCase(f[1], "CALL")) {
    const long confirmation = std::strtol(f[2].c_str(), nullptr, 10);
    if (ui::Window* w = ui::MainWindow())
      w->SetText(ui::kMessageLine, base::StrPrintf("SERVER CONFIRMATION#: %ld", confirmation));
    config::LogInfo("DATA SENT TO HTTP SERVER : CONF# %ld", confirmation);
  } else {
    Info("DATA SENT TO HTTP SERVER");
  }
  return 0;
}

int ForwardToServer(const BurstSettings& b, const Server& server, const std::string& file,
                    long call, net::FtpSession& ftp, http::HttpClient& web) {
  for (;;) {
    const int rc =
        server.ftp ? SendByFtp(b, server, file, call, ftp) : SendByHttp(b, server, file, web);
    // With resend on nobody needs to be there: the file waits in the resend queue.
    if (rc == 0 || b.httpretry == 0 || b.resend != 0) return rc;
    ui::Window* w = ui::MainWindow();
    const std::string question = base::StrPrintf(
        "Error Sending File To Remote Server.\r\nrc = %d\r\nRetry Sending file?", rc);
    if (!w || !w->AskYesNo(question, "RETRY")) return rc;
  }
}

}  // namespace

Server ServerOf(const BurstSettings& b) {
  Server server;
  if (!b.iphost.empty() && b.iphost[0] == '*') {
    server.host = b.iphost.substr(1);
    server.ftp = !b.iptank.empty();
  } else {
    server.host = b.iphost;
  }
  return server;
}

bool Forwards(const BurstSettings& b) {
  return (b.destination == kDestinationLocalAppend && !b.iptank.empty()) ||
         b.destination == kDestinationServer;
}

int Forward(const config::Settings& s, const BurstSettings& b, const Server& server,
            const std::string& file, long call, net::FtpSession& ftp, http::HttpClient& web) {
  if (b.destination == kDestinationLocalAppend && !b.iptank.empty()) {
    std::string collecting = CollectingFile(s.workdir, b);
    int rc = config::DoCopy(file, collecting, true);
    if (rc != 0) {
      config::LogInfo("APPEND FAILED RC:%d", rc);
      return rc;  // the stream file stays, so nothing is lost
    }
    Info("APPEND: " + collecting);
    ::unlink(file.c_str());
  } else if (b.destination == kDestinationServer) {
    return ForwardToServer(b, server, file, call, ftp, web);
  }
  // Local, Local Append without a collecting file, and unknown values keep the stream file.
  return 0;
}

}  // namespace burst
