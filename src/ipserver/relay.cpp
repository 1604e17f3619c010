#include "ipserver/relay.h"

#include <cstdlib>

#include "base/strprintf.h"
#include "config/log.h"
#include "ipserver/client.h"
#include "net/ftp_relay.h"
#include "net/socket.h"
#include "ui/window.h"

namespace ipserver {
namespace {

// Used with IpLock() held.
bool relay_open = false;

void RemoteLine(const std::string& text) {
  if (ui::Window* w = ui::MainWindow()) w->SetText(ui::kRemoteLine, text);
}

bool NeedsOpen(int code) {
  switch (code) {
    case 3: case 4: case 5: case 6: case 9: case 10: case 13: case 14:
    case 40: case 41: case 44: case 400:
      return true;
    default:
      return false;
  }
}

bool IsUpload(int code) {
  return code == 4 || code == 40 || code == 41 || code == 44 || code == 400;
}

std::string Failed(const char* what, int rc) { return base::StrPrintf("%s FAILED:%d", what, rc); }

// The code's work; the reply text goes to *reply.
int Execute(int code, std::array<std::string, 4>& f, std::string* reply, config::Links links,
            net::FtpRelay* ftp) {
  // The FTP relay's register and confirmation text are the line's, shared with this relay.
  auto sent_register = [ftp](int action, const std::string& path) {
    return ftp ? ftp->SentRegister(action, path) : -1;
  };
  static const std::string kNone;
  auto confirmation = [ftp]() -> const std::string& {
    return ftp ? ftp->session().confirmation() : kNone;
  };
  if (NeedsOpen(code) && !relay_open) return *reply = "IP NOT OPEN", kRelayRefused;
  if (IsUpload(code) && f[1].empty()) return *reply = "IP SEND: EMPTY FILENAME", kRelayRefused;
  if (code == 5 && f[1].empty()) return *reply = "IP RECV: EMPTY FILENAME", kRelayRefused;
  if (code == 9 || code == 10) {
    if (f[1].empty()) return *reply = "IP COPY/APPEND: EMPTY SOURCE FILE", kRelayRefused;
    if (f[2].empty()) return *reply = "IP COPY/APPEND: EMPTY TARGET FILE", kRelayRefused;
  }
  if (code == 13 && f[1].empty()) return *reply = "IP DELETE: EMPTY SOURCE FILE", kRelayRefused;

  int rc = 0;
  switch (code) {
    case 1: {
      if (relay_open) {
        CloseCmd();
        relay_open = false;
      }
      if (ftp) ftp->session().SetConfirmation("");
      rc = OpenCmd(f[1], f[3], f[2]);
      if (rc != 0) return *reply = Failed("IP OPEN", rc), rc;
      relay_open = true;
      // The confirmation text is filled by FTP only, so an IP open ends with the caret.
      *reply = "IP OPEN SUCCESSFUL ^" + confirmation();
      const std::string server = net::SockPeerAddress();
      RemoteLine("OPEN IP " + (server.empty() ? f[1] : server));
      return 0;
    }
    case 2: {
      *reply = "IP CLOSE N/A";
      if (relay_open) {
        CloseCmd();
        relay_open = false;
        const std::string text = confirmation();
        *reply = text.empty() ? "IP CLOSE SUCCESSFUL" : text;
      }
      RemoteLine(" ");
      return 0;
    }
    case 4: case 40: case 41: case 44: case 400: {
      if (f[2].empty()) f[2] = f[1];
      if ((code == 4 || code == 40) && sent_register(0, f[1]) == 0)
        return *reply = "IP SEND ALREADY SENT", 0;
      std::string name;
      rc = code == 4 || code == 44 ? FileSend(f[1], f[2], links)
                                   : CopyCall(f[1], f[2], code == 400, &name, links);
      if (rc != 0) return *reply = Failed("IP SEND", rc), rc;
      (void)sent_register(1, f[1]);  // a register that cannot be written is no failure
      *reply = code == 4 || code == 44 ? std::string("IP SEND SUCCESSFUL")
                                       : name + ",IP SEND SUCCESSFUL";
      return 0;
    }
    case 5:
      if (f[2].empty()) f[2] = f[1];
      rc = FileRecv(f[1], f[2], links);
      return *reply = rc == 0 ? std::string("IP RECV SUCCESSFUL") : Failed("IP RECV", rc), rc;
    case 3:
      rc = DirCmd(f[1], links);
      return *reply = rc == 0 ? std::string("IP DIR SUCCESSFUL") : Failed("IP DIR", rc), rc;
    case 6:
      rc = CwdCmd(f[1]);
      return *reply = rc == 0 ? std::string("IP CHG DIR SUCCESSFUL") : Failed("IP CHG DIR", rc), rc;
    case 9: case 10: case 13: {
      const int kind = code == 9 ? 0 : code == 10 ? 1 : 2;
      rc = CopyCmd(f[1], f[2], kind);
      // A failed copy or append keeps the texts the terminals know from the FTP relay.
      static constexpr const char* kFailed[] = {"FTP COPY", "FTP APPEND", "IP DELETE"};
      static constexpr const char* kDone[] = {"IP COPY SUCCESSFUL", "IP APPEND SUCCESSFUL",
                                              "IP DELETE SUCCESSFUL"};
      if (rc != 0) return *reply = Failed(kFailed[kind], rc), rc;
      (void)sent_register(1, f[1]);
      return *reply = kDone[kind], 0;
    }
    case 14:
      return LoadCmd(f[1], f[2], reply);
    default:
      return *reply = base::StrPrintf("INVALID COMMAND:%d", code), kRelayInvalid;
  }
}

}  // namespace

int IpCommand(const std::string& command, std::string* reply, config::Links links,
              bool verbose, net::FtpRelay* ftp) {
  std::lock_guard<std::recursive_mutex> hold(IpLock());
  auto f = net::SplitRelayCommand(command);
  const int code = std::atoi(f[0].c_str());
  if (verbose)
    config::LogInfo("IP:[ %s ][ %s ][ %s ][ %s ]", f[0].c_str(), f[1].c_str(), f[2].c_str(),
                    f[3].c_str());
  const int result = Execute(code, f, reply, links, ftp);
  if (verbose) config::LogEvent("IP:" + *reply, config::kSeverityInfo, result);
  return result;
}

bool IpRelayOpen() {
  std::lock_guard<std::recursive_mutex> hold(IpLock());
  return relay_open;
}

}  // namespace ipserver
