#include "config/settings.h"

#include <unistd.h>

#include <climits>
#include <mutex>

#include "base/nocase.h"
#include "base/strprintf.h"
#include "config/fs_log.h"
#include "config/ini.h"
#include "config/log.h"
#include "config/startup.h"
#include "fs/fsname.h"

namespace config {
namespace {

struct SharedSettings {
  std::mutex lock;
  Settings record;
};

SharedSettings& Shared() {
  static SharedSettings shared;
  return shared;
}


// Blanks, a sign, digits and blanks: what IniNumber reads without dropping anything.
bool IsWholeNumber(const std::string& text) {
  size_t i = text.find_first_not_of(" \t");
  if (i != std::string::npos && (text[i] == '+' || text[i] == '-')) ++i;
  const size_t digits = i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  return i > digits && text.find_first_not_of(" \t", i) == std::string::npos;
}

// A whole number (as above) that lies outside the int range, which IniNumber clamps to.
bool BeyondInt(const std::string& text) {
  size_t i = text.find_first_not_of(" \t");
  const bool negative = text[i] == '-';
  if (text[i] == '+' || text[i] == '-') ++i;
  long long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > static_cast<long long>(INT_MAX) + 1) return true;
  }
  return negative ? -value < INT_MIN : value > INT_MAX;
}

class Loader {
 public:
  explicit Loader(const std::string& path) : path_(path) {}
  // Every read passes an empty default, so an absent key reads as an empty value.
  std::string Text(const char* key, size_t capacity, const char* section = "setup",
                   int* result = nullptr) const {
    std::string value;
    int rc = ReadIniKey(path_, section, key, value, "", capacity);
    if (result) *result = rc;
    return value;
  }
  // Numbers keep their previous value when the key is empty or absent. A value that is not
  // a whole number is still read as the system always read it (its leading digits, else 0),
  // and named, so that the operator sees why the line behaves as it does; so is one beyond
  // the int range, read as the nearest int.
  // False when the value was named.
  bool Number(const char* key, int& field) const {
    std::string v = Text(key, 256);
    if (v.empty()) return true;
    field = IniNumber(v);
    if (!IsWholeNumber(v)) {
      LogError("[setup] %s=%s: not a number, read as %d", key, v.c_str(), field);
      return false;
    }
    if (BeyondInt(v)) {
      LogError("[setup] %s=%s: out of range, read as %d", key, v.c_str(), field);
      return false;
    }
    return true;
  }
  // yes, anything else no; a value that is neither yes nor no is named.
  int Yes(const char* key) const {
    std::string v = Text(key, 256);
    const bool yes = IniYes(v);
    if (!yes && !v.empty() && !base::StartsWithNoCase(v, "no"))
      LogError("[setup] %s=%s: neither yes nor no, read as no", key, v.c_str());
    return yes ? 1 : 0;
  }

 private:
  const std::string& path_;
};

int LogModeOf(const std::string& v) {
  if (base::StartsWithNoCase(v, "CREATE")) return kLogCreate;
  if (base::StartsWithNoCase(v, "APPEND")) return kLogAppend;
  return kLogOff;
}

}  // namespace

bool ApplyConnect(std::string_view v, Settings& s) {
  using base::StartsWithNoCase;
  bool known = true;
  if (StartsWithNoCase(v, "dir")) s.connect = kConnectDirect, s.modemline = 0;
  else if (StartsWithNoCase(v, "usb")) s.connect = kConnectUsb, s.modemline = 0;
  else if (StartsWithNoCase(v, "irda")) s.connect = kConnectIrda, s.modemline = 0;
  else if (StartsWithNoCase(v, "modem")) s.connect = kConnectDirect, s.modemline = 1;
  else if (StartsWithNoCase(v, "burst")) s.connect = kConnectBurst, s.modemline = 0;
  else known = false;
  return known;
}

const char* ConnectWord(const Settings& s) {
  if (s.modemline) return "modem";
  switch (s.connect) {
    case kConnectBurst: return "burst";
    case kConnectUsb: return "usb";
    case kConnectIrda: return "irda";
    default: return "direct";
  }
}

namespace {

std::string LogFilePath(int mode, const std::string& logdir) {
  const StartupValues& start = Startup();
  std::string name = start.line_number != 0
                         ? base::StrPrintf("dockrun%d.log", start.line_number)
                         : std::string("dockrun.log");
  if (mode == kLogOff) return start.home + "dockrun.log";
  std::string dir = fs::DirSetting(logdir);
  return (dir.empty() ? start.home : dir) + name;
}

// Modem strings hold at most 63 characters; a longer one is refused rather than cut, so
// that a half command never reaches the modem, and the default applies.
void ReadModemString(const Loader& in, const char* key, std::string& field) {
  int rc = 0;
  std::string value = in.Text(key, 64, "modem init", &rc);
  if (rc == kIniValueTooLong)
    LogError("%s longer than 63 characters: ignored", key);
  if (!value.empty()) field = value;
}

// [access] roots= and disable=. A list too long for one line is refused as a whole, and the
// refusal limits more, never less: a cut roots list could end in a wider tree than was
// written ("/srv/" of "/srv/dock"), and a cut disable list would let the verbs it lost pass.
fs::AccessPolicy ReadAccessPolicy(const std::string& path) {
  std::string roots, disable;
  const int roots_rc = ReadIniList(path, "access", "roots", roots, true);
  const int disable_rc = ReadIniList(path, "access", "disable", disable, false);
  fs::AccessPolicy policy = MakeAccessPolicy(roots, disable);
  if (roots_rc == kIniValueTooLong) {
    LogError("[access] roots longer than one line: no path is allowed");
    policy.confined = true;
  }
  if (disable_rc == kIniValueTooLong) {
    LogError("[access] disable longer than one line: every verb is refused");
    policy.all_disabled = true;
  }
  return policy;
}

}  // namespace

int IniNumber(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > static_cast<long long>(INT_MAX) + 1) value = static_cast<long long>(INT_MAX) + 1;
  }
  if (negative) value = -value;
  if (value > INT_MAX) value = INT_MAX;
  return static_cast<int>(value);
}

bool IniYes(const std::string& text) { return base::StartsWithNoCase(text, "yes"); }

std::string ConnectLabel(const Settings& s) {
  if (s.modemline) return "CONNECT:  MODEM";
  switch (s.connect) {
    case kConnectBurst: return "CONNECT:  BURST";
    case kConnectUsb: return "CONNECT:  USB VCOM";
    case kConnectIrda: return "CONNECT:  IRDA";
    default: return "CONNECT:  DIRECT";
  }
}

Settings CurrentSettings() {
  SharedSettings& sh = Shared();
  std::lock_guard<std::mutex> hold(sh.lock);
  return sh.record;
}

void ChangeSettings(const std::function<void(Settings&)>& edit) {
  SharedSettings& sh = Shared();
  std::lock_guard<std::mutex> hold(sh.lock);
  edit(sh.record);
}

void ResetLineSettings(Settings& s) {
  const Settings defaults;
  s.commport = defaults.commport;
  s.baudrate = defaults.baudrate;
  s.interchardelay = defaults.interchardelay;
  s.connect = defaults.connect;
  s.modemline = defaults.modemline;
}

Settings LoadSettings(bool fresh_log) {
  Settings s = CurrentSettings();
  Loader in(s.inipath);

  // Reset. createdatabin and savexmit keep their values when their keys are absent.
  ResetLineSettings(s);
  s.workdir.clear();
  s.databindir.clear();
  s.landir.clear();
  s.init1.clear();
  s.init2.clear();
  s.init3.clear();
  s.logfile = kLogOff;
  s.altreadport = s.passive = s.ftpdataport = s.lastftpsend = s.smallblock = 0;

  s.workdir = fs::DirSetting(in.Text("workdir", 256));
  s.databindir = fs::DirSetting(in.Text("databindir", 256));
  s.landir = fs::DirSetting(in.Text("landir", 256));

  const std::string logfile = in.Text("logfile", 256);
  s.logfile = LogModeOf(logfile);
  s.logdir = s.logfile != kLogOff ? in.Text("logdir", 256) : std::string();
  s.logpath = LogFilePath(s.logfile, s.logdir);
  if (s.logfile == kLogCreate && fresh_log) ::unlink(s.logpath.c_str());  // a failure is of no matter
  SetLogFile(s.logpath, s.logfile);
  if (s.logfile == kLogOff && !logfile.empty() && !base::StartsWithNoCase(logfile, "no") &&
      !base::StartsWithNoCase(logfile, "off"))
    LogError("[setup] logfile=%s: neither CREATE nor APPEND, no log file", logfile.c_str());

  in.Number("commport", s.commport);
  if (in.Number("baudrate", s.baudrate) && s.baudrate <= 0)
    LogError("[setup] baudrate=%d: not a baud rate", s.baudrate);
  in.Number("interchardelay", s.interchardelay);

  const std::string connect = in.Text("connect", 256);
  if (!ApplyConnect(connect, s) && !connect.empty())
    LogError("[setup] connect=%s: none of direct, irda, usb, modem, burst; read as %s",
             connect.c_str(), ConnectWord(s));

  s.progressbar = in.Yes("progressbar");
  in.Number("createdatabin", s.createdatabin);
  s.altreadport = in.Yes("altreadport");
  s.smallblock = in.Yes("smallblock");

  if (s.modemline == 1) {
    ReadModemString(in, "init1", s.init1);
    ReadModemString(in, "init2", s.init2);
    ReadModemString(in, "init3", s.init3);
  }

  s.host = in.Text("host", 64);
  s.user = in.Text("user", 64);
  s.password = in.Text("password", 64);
  s.ftpdir = in.Text("ftpdir", 64);
  s.passive = in.Yes("passive");
  in.Number("ftpdataport", s.ftpdataport);
  s.lastftpsend = in.Yes("lastftpsend");
  s.iphost = in.Text("iphost", 64);
  s.ipport = in.Text("ipport", 64);
  s.ipuser = in.Text("ipuser", 64);
  s.iptank.clear();
  s.ftptls = in.Yes("ftptls");
  s.webtls = in.Yes("webtls");
  s.iptls = in.Yes("iptls");
  s.tlscafile = in.Text("tlscafile", 256);
  s.tlspin = in.Text("tlspin", 128);

  in.Number("savexmit", s.savexmit);
  s.metricsdir = in.Text("metricsdir", 256);
  s.access = ReadAccessPolicy(s.inipath);

  ChangeSettings([&s](Settings& shared) { shared = s; });
  return s;
}

}  // namespace config
