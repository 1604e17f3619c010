#include "ipserver/relay.h"

#include "base/strprintf.h"
#include "config/log.h"
#include "net/ftp_relay.h"
#include "ui/window.h"

namespace ipserver {
namespace {

void RemoteLine(const std::string& text) {
  if (ui::Window* w = ui::MainWindow()) w->SetText(ui::kRemoteLine, text);
}

std::string Failed(const char* what, int rc) { return base::StrPrintf("%s FAILED:%d", what, rc); }

// Operations that need the connection open.
bool NeedsOpen(IpOperation op) {
  return op != IpOperation::kOpen && op != IpOperation::kClose && op != IpOperation::kInvalid;
}

}  // namespace

int IpRelay::Execute(IpRequest request, std::string* reply, fs::Links links, bool verbose) {
  const auto& g = request.given;
  if (verbose)
    config::LogInfo("IP:[ %s ][ %s ][ %s ][ %s ]", g[0].c_str(), g[1].c_str(), g[2].c_str(),
                    g[3].c_str());
  const int result = Run(request, reply, links);
  if (verbose) config::LogEvent("IP:" + *reply, config::kSeverityInfo, result);
  return result;
}

// The request's work; the reply text goes to *reply.
int IpRelay::Run(IpRequest& r, std::string* reply, fs::Links links) {
  using Op = IpOperation;
  if (NeedsOpen(r.operation) && !open_) return *reply = "IP NOT OPEN", kRelayRefused;
  if (r.operation == Op::kSend && r.local.empty())
    return *reply = "IP SEND: EMPTY FILENAME", kRelayRefused;
  if (r.operation == Op::kRecv && r.local.empty())
    return *reply = "IP RECV: EMPTY FILENAME", kRelayRefused;
  if (r.operation == Op::kCopy || r.operation == Op::kAppend) {
    if (r.source.empty()) return *reply = "IP COPY/APPEND: EMPTY SOURCE FILE", kRelayRefused;
    if (r.target.empty()) return *reply = "IP COPY/APPEND: EMPTY TARGET FILE", kRelayRefused;
  }
  if (r.operation == Op::kDelete && r.source.empty())
    return *reply = "IP DELETE: EMPTY SOURCE FILE", kRelayRefused;

  int rc = 0;
  switch (r.operation) {
    case Op::kOpen: {
      if (open_) {
        session_.CloseCmd();
        open_ = false;
      }
      if (ftp_) ftp_->session().SetConfirmation("");
      rc = session_.OpenCmd(r.host, r.user, r.port);
      if (rc != 0) return *reply = Failed("IP OPEN", rc), rc;
      open_ = true;
      // The confirmation text is filled by FTP only, so an IP open ends with the caret.
      *reply = "IP OPEN SUCCESSFUL ^" + Confirmation();
      const std::string& server = session_.peer_address();
      RemoteLine("OPEN IP " + (server.empty() ? r.host : server));
      return 0;
    }
    case Op::kClose: {
      *reply = "IP CLOSE N/A";
      if (open_) {
        session_.CloseCmd();
        open_ = false;
        const std::string confirmation = Confirmation();
        *reply = confirmation.empty() ? "IP CLOSE SUCCESSFUL" : confirmation;
      }
      RemoteLine(" ");
      return 0;
    }
    case Op::kSend: {
      if (r.remote.empty()) r.remote = r.local;
      if (r.unless_sent && SentRegister(0, r.local) == 0)
        return *reply = "IP SEND ALREADY SENT", 0;
      std::string name;
      rc = r.copy_call ? session_.CopyCall(r.local, r.remote, r.data_bin, &name, links)
                       : session_.FileSend(r.local, r.remote, links);
      if (rc != 0) return *reply = Failed("IP SEND", rc), rc;
      (void)SentRegister(1, r.local);  // a register that cannot be written is no failure
      *reply = r.copy_call ? name + ",IP SEND SUCCESSFUL" : std::string("IP SEND SUCCESSFUL");
      return 0;
    }
    case Op::kRecv:
      if (r.remote.empty()) r.remote = r.local;
      rc = session_.FileRecv(r.local, r.remote, links);
      return *reply = rc == 0 ? std::string("IP RECV SUCCESSFUL") : Failed("IP RECV", rc), rc;
    case Op::kDir:
      rc = session_.DirCmd(r.local, links);
      return *reply = rc == 0 ? std::string("IP DIR SUCCESSFUL") : Failed("IP DIR", rc), rc;
    case Op::kCwd:
      rc = session_.CwdCmd(r.directory);
      return *reply = rc == 0 ? std::string("IP CHG DIR SUCCESSFUL") : Failed("IP CHG DIR", rc), rc;
    case Op::kCopy: case Op::kAppend: case Op::kDelete: {
      const int kind = r.operation == Op::kCopy     ? IpSession::kCopy
                       : r.operation == Op::kAppend ? IpSession::kAppend
                                                    : IpSession::kDelete;
      rc = session_.CopyCmd(r.source, r.target, kind);
      // A failed copy or append keeps the texts the terminals know from the FTP relay.
      static constexpr const char* kFailed[] = {"FTP COPY", "FTP APPEND", "IP DELETE"};
      static constexpr const char* kDone[] = {"IP COPY SUCCESSFUL", "IP APPEND SUCCESSFUL",
                                              "IP DELETE SUCCESSFUL"};
      if (rc != 0) return *reply = Failed(kFailed[kind], rc), rc;
      (void)SentRegister(1, r.source);
      return *reply = kDone[kind], 0;
    }
    case Op::kLoad:
      return session_.LoadCmd(r.program, r.argument, reply);
    case Op::kInvalid:
      break;
  }
  return *reply = base::StrPrintf("INVALID COMMAND:%d", r.code), kRelayInvalid;
}

int IpRelay::SentRegister(int action, const std::string& path) {
  return ftp_ ? ftp_->SentRegister(action, path) : -1;
}

std::string IpRelay::Confirmation() const {
  return ftp_ ? ftp_->session().confirmation() : std::string();
}

int IpCommand(IpRelay& relay, const std::string& command, std::string* reply,
              fs::Links links, bool verbose) {
  return relay.Execute(ParseIpCommand(command), reply, links, verbose);
}

}  // namespace ipserver
