#include "net/ftp_relay.h"

#include <array>
#include <cstdlib>
#include <utility>

#include "base/strprintf.h"
#include "config/fs_log.h"
#include "config/ini.h"
#include "config/log.h"
#include "fs/access.h"
#include "net/ftp_client.h"
#include "ui/window.h"

namespace net {
namespace {

constexpr size_t kRelayFieldMax = 255;
constexpr size_t kDefaultMax = 63;
constexpr size_t kRegisterCapacity = 256;  // the reader's buffer for the register's value

// The relay's own record; used with FtpLock() held.
struct Relay {
  bool open = false;
  std::string host, user, password;
  std::string cipher;
  std::string workdir;
  bool lastftpsend = false;
  int line_number = 0;
  fs::AccessPolicy access;
};

Relay& State() {
  static Relay relay;
  return relay;
}

using Fields = std::array<std::string, 4>;

}  // namespace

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

namespace {

void RemoteLine(const std::string& text) {
  if (ui::Window* w = ui::MainWindow()) w->SetText(ui::kRemoteLine, text);
}

std::string RegisterPath() {
  const Relay& r = State();
  return r.line_number != 0 ? base::StrPrintf("%sFTPSEND%d.INI", r.workdir.c_str(), r.line_number)
                            : r.workdir + "FTPSENDX.INI";
}

bool NeedsConnection(int code) {
  switch (code) {
    case 3: case 4: case 5: case 6: case 8: case 9: case 10: case 11: case 12: case 44:
      return true;
    default:
      return false;
  }
}

}  // namespace

void FtpSetDefaults(const std::string& host, const std::string& user,
                    const std::string& password) {
  std::lock_guard<std::recursive_mutex> hold(FtpLock());
  Relay& r = State();
  r.host = host.substr(0, kDefaultMax);
  r.user = user.substr(0, kDefaultMax);
  r.password = password.substr(0, kDefaultMax);
  r.open = false;
}

void FtpSetRegister(const std::string& workdir, bool lastftpsend, int line_number,
                    const fs::AccessPolicy& access) {
  std::lock_guard<std::recursive_mutex> hold(FtpLock());
  Relay& r = State();
  r.workdir = workdir;
  r.lastftpsend = lastftpsend;
  r.line_number = line_number;
  r.access = access;
}

void FtpCloseIfOpen() {
  std::lock_guard<std::recursive_mutex> hold(FtpLock());
  if (!State().open) return;
  FtpClose();
  State().open = false;
}

void FtpForgetCipher() {
  std::lock_guard<std::recursive_mutex> hold(FtpLock());
  State().cipher.clear();
}

int FtpSentRegister(int action, const std::string& path) {
  std::lock_guard<std::recursive_mutex> hold(FtpLock());
  const Relay& r = State();
  if (!r.lastftpsend || (action != 0 && action != 1)) return -1;
  // The terminal's commands write the register, so with roots it obeys their rule: a link
  // planted in its place must not lead the write out of the roots. Refused, nothing is read
  // either, and every file counts as not sent.
  std::string file = RegisterPath();
  fs::Links links = fs::Links::kFollow;
  if (r.access.confined) {
    std::string resolved;
    if (!fs::PathAllowed(r.access, file, &resolved)) {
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

int FtpCommand(int passive, const std::string& command, std::string* reply, fs::Links links) {
  std::lock_guard<std::recursive_mutex> hold(FtpLock());
  Relay& r = State();
  Fields f = SplitRelayCommand(command);
  const int code = std::atoi(f[0].c_str());

  // The password of an open and the cipher value never reach the log.
  if (code == 1)
    config::LogInfo("FTP:[ %s ][ %s ]", f[0].c_str(), f[1].c_str());
  else if (code == 7)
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

  if (NeedsConnection(code) && !r.open) {
    r.cipher.clear();
    int rc = FtpOpen(r.host, r.user, r.password, r.cipher, passive);
    if (rc != 0) return done(rc, base::StrPrintf("FTP OPEN FAILED:%d", rc));
    r.open = true;
  }

  switch (code) {
    case 1: {
      if (r.open) {
        FtpClose();
        r.open = false;
      }
      const std::string host = f[1].empty() ? r.host : f[1];
      const std::string user = f[2].empty() ? r.user : f[2];
      const std::string password = f[3].empty() ? r.password : f[3];
      FtpSetConfirmation("");
      result = FtpOpen(host, user, password, r.cipher, passive);
      if (result != 0) return done(result, base::StrPrintf("FTP OPEN FAILED:%d", result));
      r.open = true;
      const std::string server = FtpServerAddress();
      RemoteLine("OPEN FTP " + (server.empty() ? host : server));
      return done(0, "FTP OPEN SUCCESSFUL ^" + FtpConfirmation());
    }
    case 2: {
      std::string text = "FTP CLOSE N/A";
      if (r.open) {
        FtpClose();
        r.open = false;
        const std::string confirmation = FtpConfirmation();
        text = confirmation.empty() ? "FTP CLOSE SUCCESSFUL" : confirmation;
      }
      RemoteLine(" ");
      r.cipher.clear();
      return done(0, text);
    }
    case 3:
      result = FtpGetDir(f[1], links);
      return done(result, result == 0 ? std::string("FTP DIR SUCCESSFUL")
                                      : base::StrPrintf("FTP DIR FAILED:%d", result));
    case 5:
      if (f[1].empty()) return done(kRelayEmptyName, "FTP RECV: EMPTY FILENAME");
      if (f[2].empty()) f[2] = f[1];
      result = FtpGetFile(f[1], f[2], links);
      return done(result, result == 0 ? std::string("FTP RECV SUCCESSFUL")
                                      : base::StrPrintf("FTP RECV FAILED:%d", result));
    case 4:
    case 44:
      if (f[1].empty()) return done(kRelayEmptyName, "FTP SEND: EMPTY FILENAME");
      if (f[2].empty()) f[2] = f[1];
      if (code == 4 && FtpSentRegister(0, f[1]) == 0) return done(0, "FTP SEND ALREADY SENT");
      result = FtpSendFile(f[1], f[2], links);
      if (result != 0) return done(result, base::StrPrintf("FTP SEND FAILED:%d", result));
      (void)FtpSentRegister(1, f[1]);  // a register that cannot be written is no failure
      return done(0, "FTP SEND SUCCESSFUL");
    case 8:
      if (f[1].empty()) return done(kRelayEmptyName, "FTP DBIN: EMPTY FILENAME");
      if (FtpSentRegister(0, f[1]) == 0) return done(0, "FTP DBIN ALREADY SENT");
      result = FtpSendDatabin(f[1], links);
      if (result != 0) return done(result, base::StrPrintf("FTP DBIN FAILED:%d", result));
      (void)FtpSentRegister(1, f[1]);
      return done(0, "FTP DBIN SUCCESSFUL");
    case 6:
      result = FtpChangeDir(f[1]);
      return done(result, result == 0 ? std::string("FTP CHG DIR SUCCESSFUL")
                                      : base::StrPrintf("FTP CHG DIR FAILED:%d", result));
    case 7:
      r.cipher = f[1].substr(0, kDefaultMax);
      return done(0, "DR CMD SUCCESSFUL");
    case 9:
    case 10:
    case 11:
    case 12: {
      if (f[1].empty()) return done(kRelayEmptyName, "FTP COPY/APPEND: EMPTY SOURCE FILE");
      if (f[2].empty()) return done(kRelayEmptyName, "FTP COPY/APPEND: EMPTY TARGET FILE");
      const int kind = code == 9 ? 0 : code == 10 ? 1 : code == 11 ? 10 : 11;
      const bool copy = code == 9 || code == 11;
      result = FtpCopyFile(f[1], f[2], kind);
      if (result != 0)
        return done(result, base::StrPrintf(copy ? "FTP COPY FAILED:%d" : "FTP APPEND FAILED:%d",
                                            result));
      (void)FtpSentRegister(1, f[1]);
      return done(0, copy ? "FTP COPY SUCCESSFUL" : "FTP APPEND SUCCESSFUL");
    }
    default:
      return done(kRelayInvalid, base::StrPrintf("INVALID COMMAND:%d", code));
  }
}

}  // namespace net
