#include "net/ftp_relay.h"

#include <array>
#include <cstdlib>
#include <utility>

#include "base/strprintf.h"
#include "config/fs_log.h"
#include "config/ini.h"
#include "config/log.h"
#include "fs/access.h"
#include "ui/window.h"

namespace net {
namespace {

constexpr size_t kRelayFieldMax = 255;
constexpr size_t kDefaultMax = 63;
constexpr size_t kRegisterCapacity = 256;  // the reader's buffer for the register's value

using Fields = std::array<std::string, 4>;

}  // namespace

// Empty parts keep their place: "4,a.txt,,b" gives "4", "a.txt", "" and "b", while "2" leaves the
// last three fields empty.
Fields SplitRelayCommand(const std::string& command) {
  Fields f;
  size_t field = 0, pos = 0;
  while (field < f.size()) {
    size_t comma = command.find(',', pos);
    std::string piece = command.substr(pos, comma == std::string::npos ? std::string::npos
                                                                        : comma - pos);
    f[field++] = piece.substr(0, kRelayFieldMax);
    if (comma == std::string::npos) break;
    pos = comma + 1;
  }
  return f;
}

Fields RelayFields(int code, const std::string& f1, const std::string& f2,
                   const std::string& f3) {
  return {std::to_string(code), f1.substr(0, kRelayFieldMax), f2.substr(0, kRelayFieldMax),
          f3.substr(0, kRelayFieldMax)};
}

namespace {

void RemoteLine(const std::string& text) {
  if (ui::Window* w = ui::MainWindow()) w->SetText(ui::kRemoteLine, text);
}

bool NeedsConnection(FtpOp op) {
  switch (op) {
    case FtpOp::kDir: case FtpOp::kSend: case FtpOp::kRecv: case FtpOp::kCwd:
    case FtpOp::kDatabin: case FtpOp::kCopy: case FtpOp::kAppend: case FtpOp::kCopyDel:
    case FtpOp::kAppDel: case FtpOp::kSendAlways:
      return true;
    default:
      return false;
  }
}

FtpOp OpOfCode(int code) {
  switch (code) {
    case 1: case 2: case 3: case 4: case 44: case 5: case 6: case 7: case 8: case 9: case 10:
    case 11: case 12:
      return static_cast<FtpOp>(code);
    default:
      return FtpOp::kUnknown;
  }
}

}  // namespace

FtpRequest ParseFtpCommand(const std::string& command) {
  const Fields f = SplitRelayCommand(command);
  FtpRequest r = MakeFtpRequest(std::atoi(f[0].c_str()), f[1], f[2], f[3]);
  r.given[0] = f[0];  // as it came, for the log line
  return r;
}

FtpRequest MakeFtpRequest(int code, const std::string& f1, const std::string& f2,
                          const std::string& f3) {
  FtpRequest r;
  r.given = RelayFields(code, f1, f2, f3);
  const Fields& f = r.given;
  r.code = code;
  r.op = OpOfCode(r.code);
  switch (r.op) {
    case FtpOp::kOpen:
      r.host = f[1], r.user = f[2], r.password = f[3];
      break;
    case FtpOp::kDir: case FtpOp::kDatabin:
      r.local = f[1];
      break;
    case FtpOp::kRecv: case FtpOp::kSend: case FtpOp::kSendAlways:
      r.local = f[1], r.remote = f[2];
      break;
    case FtpOp::kCwd:
      r.dir = f[1];
      break;
    case FtpOp::kCipher:
      r.value = f[1];
      break;
    case FtpOp::kCopy: case FtpOp::kAppend: case FtpOp::kCopyDel: case FtpOp::kAppDel:
      r.source = f[1], r.target = f[2];
      break;
    default:
      break;
  }
  return r;
}

FtpRelay::FtpRelay(const FtpTimings& timings, io::Wake wake) : session_(timings, std::move(wake)) {}

std::string FtpRelay::RegisterPath() const {
  return line_number_ != 0 ? base::StrPrintf("%sFTPSEND%d.INI", workdir_.c_str(), line_number_)
                           : workdir_ + "FTPSENDX.INI";
}

void FtpRelay::SetDefaults(const std::string& host, const std::string& user,
                           const std::string& password) {
  host_ = host.substr(0, kDefaultMax);
  user_ = user.substr(0, kDefaultMax);
  password_ = password.substr(0, kDefaultMax);
  open_ = false;
}

void FtpRelay::SetRegister(const std::string& workdir, bool lastftpsend, int line_number,
                           const fs::AccessPolicy& access) {
  workdir_ = workdir;
  lastftpsend_ = lastftpsend;
  line_number_ = line_number;
  access_ = access;
}

void FtpRelay::CloseIfOpen() {
  if (!open_) return;
  session_.Close();
  open_ = false;
}

int FtpRelay::SentRegister(int action, const std::string& path) {
  if (!lastftpsend_ || (action != 0 && action != 1)) return -1;
  // The terminal's commands write the register, so with roots it obeys their rule: a link
  // planted in its place must not lead the write out of the roots. Refused, nothing is read
  // either, and every file counts as not sent.
  std::string file = RegisterPath();
  fs::Links links = fs::Links::kFollow;
  if (access_.confined) {
    std::string resolved;
    if (!fs::PathAllowed(access_, file, &resolved)) {
      config::LogAccessDenied("REGISTER", file);
      return -1;
    }
    file = std::move(resolved);
    links = fs::Links::kRefuse;
  }
  if (action == 0) {
    std::string sent;
    config::ReadIniKey(file, "setup", "sent", sent, "", kRegisterCapacity, links);
    return !sent.empty() && sent == path ? 0 : -1;
  }
  // A path the reader would give back as another name (cut at a ";", trailing blanks dropped)
  // is not recorded, or that other name would count as sent. The entry is emptied instead:
  // the name it held was not the last one sent, and an empty entry matches nothing.
  if (config::IniReadsBack("sent", path, kRegisterCapacity))
    return config::WriteIniKey(file, "setup", "sent", path, links);
  const int emptied = config::WriteIniKey(file, "setup", "sent", "", links);
  return emptied != 0 ? emptied : -1;
}

int FtpRelay::Execute(int passive, const FtpRequest& request, std::string* reply,
                      fs::Links links) {
  const Fields& f = request.given;
  const int code = request.code;
  // The password of an open and the cipher value never reach the log.
  if (request.op == FtpOp::kOpen)
    config::LogInfo("FTP:[ %s ][ %s ]", f[0].c_str(), f[1].c_str());
  else if (request.op == FtpOp::kCipher)
    config::LogInfo("FTP:[ %s ][ %s ][ %s ][ %s ]", f[0].c_str(), "", "", "");
  else
    config::LogInfo("FTP:[ %s ][ %s ][ %s ][ %s ]", f[0].c_str(), f[1].c_str(), f[2].c_str(),
                    f[3].c_str());

  int result = 0;
  auto done = [&](int rc, const std::string& text) {
    *reply = text;
    config::LogEvent("FTP:" + text, config::kSeverityInfo, rc);
    return rc;
  };

  // A connection the session had to close (the server's replies after an abandoned transfer
  // did not come) is open no more: the next request opens afresh.
  if (open_ && !session_.connected()) open_ = false;
  if (NeedsConnection(request.op) && !open_) {
    cipher_.clear();
    int rc = session_.Open(host_, user_, password_, cipher_, passive);
    if (rc != 0) return done(rc, base::StrPrintf("FTP OPEN FAILED:%d", rc));
    open_ = true;
  }
  const std::string remote = request.remote.empty() ? request.local : request.remote;

  switch (request.op) {
    case FtpOp::kOpen: {
      if (open_) {
        session_.Close();
        open_ = false;
      }
      const std::string host = request.host.empty() ? host_ : request.host;
      const std::string user = request.user.empty() ? user_ : request.user;
      const std::string password = request.password.empty() ? password_ : request.password;
      session_.SetConfirmation("");
      result = session_.Open(host, user, password, cipher_, passive);
      if (result != 0) return done(result, base::StrPrintf("FTP OPEN FAILED:%d", result));
      open_ = true;
      const std::string& server = session_.server_address();
      RemoteLine("OPEN FTP " + (server.empty() ? host : server));
      return done(0, "FTP OPEN SUCCESSFUL ^" + session_.confirmation());
    }
    case FtpOp::kClose: {
      std::string text = "FTP CLOSE N/A";
      if (open_) {
        session_.Close();
        open_ = false;
        const std::string& confirmation = session_.confirmation();
        text = confirmation.empty() ? "FTP CLOSE SUCCESSFUL" : confirmation;
      }
      RemoteLine(" ");
      cipher_.clear();
      return done(0, text);
    }
    case FtpOp::kDir:
      result = session_.GetDir(request.local, links);
      return done(result, result == 0 ? std::string("FTP DIR SUCCESSFUL")
                                      : base::StrPrintf("FTP DIR FAILED:%d", result));
    case FtpOp::kRecv:
      if (request.local.empty()) return done(kRelayEmptyName, "FTP RECV: EMPTY FILENAME");
      result = session_.GetFile(request.local, remote, links);
      return done(result, result == 0 ? std::string("FTP RECV SUCCESSFUL")
                                      : base::StrPrintf("FTP RECV FAILED:%d", result));
    case FtpOp::kSend:
    case FtpOp::kSendAlways:
      if (request.local.empty()) return done(kRelayEmptyName, "FTP SEND: EMPTY FILENAME");
      if (request.op == FtpOp::kSend && SentRegister(0, request.local) == 0)
        return done(0, "FTP SEND ALREADY SENT");
      result = session_.SendFile(request.local, remote, links);
      if (result != 0) return done(result, base::StrPrintf("FTP SEND FAILED:%d", result));
      (void)SentRegister(1, request.local);  // a register that cannot be written is no failure
      return done(0, "FTP SEND SUCCESSFUL");
    case FtpOp::kDatabin:
      if (request.local.empty()) return done(kRelayEmptyName, "FTP DBIN: EMPTY FILENAME");
      if (SentRegister(0, request.local) == 0) return done(0, "FTP DBIN ALREADY SENT");
      result = session_.SendDatabin(request.local, links);
      if (result != 0) return done(result, base::StrPrintf("FTP DBIN FAILED:%d", result));
      (void)SentRegister(1, request.local);
      return done(0, "FTP DBIN SUCCESSFUL");
    case FtpOp::kCwd:
      result = session_.ChangeDir(request.dir);
      return done(result, result == 0 ? std::string("FTP CHG DIR SUCCESSFUL")
                                      : base::StrPrintf("FTP CHG DIR FAILED:%d", result));
    case FtpOp::kCipher:
      cipher_ = request.value.substr(0, kDefaultMax);
      return done(0, "DR CMD SUCCESSFUL");
    case FtpOp::kCopy:
    case FtpOp::kAppend:
    case FtpOp::kCopyDel:
    case FtpOp::kAppDel: {
      if (request.source.empty()) return done(kRelayEmptyName, "FTP COPY/APPEND: EMPTY SOURCE FILE");
      if (request.target.empty()) return done(kRelayEmptyName, "FTP COPY/APPEND: EMPTY TARGET FILE");
      const int kind = request.op == FtpOp::kCopy      ? kCopyKindCopy
                       : request.op == FtpOp::kAppend  ? kCopyKindAppend
                       : request.op == FtpOp::kCopyDel ? kCopyKindCopyDel
                                                       : kCopyKindAppDel;
      const bool copy = request.op == FtpOp::kCopy || request.op == FtpOp::kCopyDel;
      result = session_.CopyFile(request.source, request.target, kind);
      if (result != 0)
        return done(result, base::StrPrintf(copy ? "FTP COPY FAILED:%d" : "FTP APPEND FAILED:%d",
                                            result));
      (void)SentRegister(1, request.source);
      return done(0, copy ? "FTP COPY SUCCESSFUL" : "FTP APPEND SUCCESSFUL");
    }
    case FtpOp::kUnknown:
      break;
  }
  return done(kRelayInvalid, base::StrPrintf("INVALID COMMAND:%d", code));
}

int FtpCommand(FtpRelay& relay, int passive, const std::string& command, std::string* reply,
               fs::Links links) {
  return relay.Execute(passive, ParseFtpCommand(command), reply, links);
}

}  // namespace net
