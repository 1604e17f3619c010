#pragma once
// The settings record, loaded from the [setup], [modem init] and [access] sections of the main
// INI file at every start and restart of a worker. A worker loads the record and then reads its own
// copy for its whole run; the dialogs change the shared record, which the next load picks up.
#include <functional>
#include <string>
#include <string_view>

#include "fs/access.h"

namespace config {

// Connect types.
inline constexpr int kConnectDirect = 0;
inline constexpr int kConnectIrda = 1;
inline constexpr int kConnectUsb = 2;
inline constexpr int kConnectBurst = 4;

struct Settings {
  std::string workdir;     // ends in "/" unless empty
  std::string databindir;  // as workdir
  std::string landir;      // as workdir
  int logfile = 0;         // log mode: 0 off, 1 append, 2 create
  std::string logdir;
  int commport = 1;
  int baudrate = 57600;
  int interchardelay = 125;  // milliseconds
  int connect = kConnectIrda;
  int modemline = 0;  // 1 when connect is modem: a modem on a direct serial line
  int progressbar = 0;
  int createdatabin = 0;
  int altreadport = 0;
  int smallblock = 0;
  std::string init1, init2, init3;  // [modem init], read only on a modem line
  std::string host, user, password, ftpdir;
  int passive = 0;
  int ftpdataport = 0;
  int lastftpsend = 0;
  std::string iphost, ipport, ipuser, iptank;
  // TLS for each kind of server (yes/no, default no), and what every TLS connection's
  // certificate is checked against: a CA file instead of the system's store, or a pin.
  int ftptls = 0, webtls = 0, iptls = 0;
  std::string tlscafile, tlspin;
  int savexmit = 0;
  // The directory of the line's Prometheus text file (dockrun_<line>.prom); empty: none.
  std::string metricsdir;
  fs::AccessPolicy access;  // [access]: what the terminals' paths and verbs are limited to
  std::string logpath;  // worked out from logfile, logdir, home and line number
  std::string inipath;  // the main INI path this record was loaded from
};

// The line as it is before any INI file is read: port 1, 57600 baud, 125 ms between
// characters, infrared, no modem (the defaults of the record above).
void ResetLineSettings(Settings& s);

// A copy of the shared record.
Settings CurrentSettings();
// Changes the shared record in place (dialogs, start-up switches, the worker's workdir).
void ChangeSettings(const std::function<void(Settings&)>& edit);

// Reads the main INI file at the shared record's inipath into the shared record, works out
// the log file path (deleting the log in create mode unless fresh_log is false: an idle
// window starts no line and so begins no new log) and hands it to the log. Returns a copy
// of the loaded record.
Settings LoadSettings(bool fresh_log = true);

// The connect word of the INI file (its leading letters, case ignored: dir, usb, irda,
// modem, burst) as the connect type and modem flag; any other word changes neither.
// false when the word is none of them (s unchanged).
bool ApplyConnect(std::string_view word, Settings& s);
// The connect word of s, as the INI file holds it: direct, irda, usb, modem or burst.
const char* ConnectWord(const Settings& s);

// "CONNECT:  IRDA" and its siblings, as the main window shows them.
std::string ConnectLabel(const Settings& s);

// Decimal conversion of the leading digits after optional blanks and sign; 0 for none.
int IniNumber(const std::string& text);
// True when text begins with "yes", letter case ignored.
bool IniYes(const std::string& text);

}  // namespace config
