#include "shell/connect_dialog.h"

#include <cstdlib>
#include <iterator>

#include "base/strprintf.h"
#include "fs/filecopy.h"
#include "config/startup.h"
#include "config/ini.h"
#include "config/log.h"
#include "config/port_map.h"
#include "serial/comm.h"
#include "shell/save_report.h"

namespace shell {
namespace {

// The baud radio buttons of the dialog; a rate that is none of them shows as 1200.
int DialogRate(int baud) {
  for (int rate : {1200, 2400, 4800, 9600, 19200, 38400, 57600, 76800, 115200})
    if (rate == baud) return baud;
  return 1200;
}

// The text of a field without the blanks around it, which the INI reader would not keep.
std::string Trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

}  // namespace

int SaveSuggestedPort(const std::string& inipath, const serial::PortTable& table, int port) {
  const int rc = config::WriteIniKey(inipath, "setup", "commport", base::StrPrintf("%d", port));
  // A port outside the table, or one without a known device, gets its commport key and no map
  // entry; the range test must come before the index.
  if (port < 1 || port >= serial::kPortTableSize || table.device[port].empty()) return rc;
  // Where the [ports] map leads port now: commdevice overrides every entry but does not make
  // one unneeded, since the search numbers ports by the entries.
  serial::LineOptions current;
  current.ports = config::ReadPortMap(inipath);
  current.ports.commdevice.clear();
  // ttyS0 as COM1 needs no entry (the default path, also under another /dev root); a USB
  // device or a moved port does, unless the map already leads there.
  const std::string& device = table.device[port];
  // With /dev as the root, port 3 on /dev/ttyS2 stops at the first test. Port 3 on /dev/ttyUSB0
  // passes it and gets an entry, unless the file's map already leads port 3 there.
  if (device != base::StrPrintf("%s/ttyS%d", serial::DeviceRoot().c_str(), port - 1) &&
      serial::PortDevicePath(port, current) != device)
    config::WriteIniKey(inipath, "ports", config::PortMapKey(port), device);
  return rc;
}

int WriteConnectSettings(const std::string& inipath, const config::Settings& s,
                         const serial::PortTable& table) {
  auto yes_no = [](int on) { return on ? "yes" : "no"; };
  int written = 0;
  SaveReport report(inipath);
  auto write = [&](const char* key, const std::string& value) {
    if (report.Note(config::WriteIniKey(inipath, "setup", key, value))) ++written;
  };
  write("connect", config::ConnectWord(s));
  write("baudrate", base::StrPrintf("%d", s.baudrate));
  if (report.Note(SaveSuggestedPort(inipath, table, s.commport))) ++written;
  write("interchardelay", base::StrPrintf("%d", s.interchardelay));
  write("altreadport", yes_no(s.altreadport));
  write("smallblock", yes_no(s.smallblock));
  write("savexmit", s.savexmit ? "1" : "0");
  report.Report();
  return written;
}

int FirstRunPortSearch(const std::string& inipath) {
  config::LogEventF(config::kSeverityInfo, 0, "Creating Config File %s", inipath.c_str());
  // LoadSettings takes no path, so the shared record has to name the file before the load.
  config::ChangeSettings([&inipath](config::Settings& s) { s.inipath = inipath; });
  config::Settings s = config::LoadSettings();
  std::string named;
  // Asked before WriteConnectSettings runs, because that writes connect itself and the key would
  // then be found in any case.
  const bool connect_named =
      config::ReadIniKey(inipath, "setup", "connect", named, "", 256) == config::kIniFound;

  const int port =
      serial::enumerate_ports(serial::SearchOptionsFrom(s, config::ReadPortMap(inipath)), nullptr);
  const serial::PortTable table = serial::SharedPortTable();
  // Without a window nothing is probed, so a bridge found is taken as the cradle's; a
  // connect type the file already names is the user's choice and stays.
  if (serial::MarkedAsBridge(table, port) && !connect_named) {
    s.connect = config::kConnectUsb;
    // A modemline of 1 outranks connect in ConnectionOf, so leaving it set would show this port as
    // a modem.
    s.modemline = 0;
  }
  s.commport = port;
  // The file gets the rate the dialog would show: a loaded 14400 is written as 1200.
  s.baudrate = DialogRate(s.baudrate);
  const int written = WriteConnectSettings(inipath, s, table);

  // Copies just the fields this function may have changed, so that a change made elsewhere to
  // another setting since the load is not overwritten.
  config::ChangeSettings([&s](config::Settings& shared) {
    shared.connect = s.connect;
    shared.modemline = s.modemline;
    shared.commport = s.commport;
    shared.baudrate = s.baudrate;
  });
  return written;
}

}  // namespace shell

namespace shell {
namespace {

constexpr const char* kDelays[] = {"75", "100", "125", "150", "200", "250", "500", "1000", "1500"};

// The modem is kept in modemline, apart from connect, and so is tested first; a connect value
// without a case here shows as direct.
int ConnectionOf(const config::Settings& s) {
  if (s.modemline == 1) return static_cast<int>(Connection::kModem);
  switch (s.connect) {
    case config::kConnectBurst: return static_cast<int>(Connection::kBurst);
    case config::kConnectUsb: return static_cast<int>(Connection::kUsb);
    case config::kConnectIrda: return static_cast<int>(Connection::kIrda);
    default: return static_cast<int>(Connection::kDirect);
  }
}

std::string PortEntry(const serial::PortTable& table, int n) {
  // n can come straight from the commport setting, so it is checked against the table before use;
  // a port without a name shows as "COM" and its number.
  if (n >= 0 && n < serial::kPortTableSize && !table.name[n].empty()) return table.name[n];
  return base::StrPrintf("COM%d", n);
}

// The number that starts at the fourth character (after "COM"); 0 without digits there.
int PortNumber(const std::string& text) {
  // The first three characters are skipped unread and the digits end at the first other character:
  // "COM12" gives 12, "COM3 x" gives 3.
  int n = 0;
  for (size_t i = 3; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
    n = n * 10 + (text[i] - '0');
  return n;
}

}  // namespace

ConnectDialog::ConnectDialog(const serial::PortTable& table) : table_(table) {
  const config::Settings s = config::CurrentSettings();
  baud = DialogRate(s.baudrate);
  connection = ConnectionOf(s);
  FillPorts(table, s.commport);
  device_text = device_opened_ = config::ReadPortMap(s.inipath).commdevice;
  delays.assign(std::begin(kDelays), std::end(kDelays));
  delay_text = base::StrPrintf("%d", s.interchardelay);
  debug = config::Startup().debug_level.load() == 2;
  create_databin = s.createdatabin != 0;
  logfile = config::LogMode() != config::kLogOff;
  altportread = s.altreadport != 0;
  small_block = s.smallblock != 0;
  save_last_xmit = s.savexmit != 0;
}

void ConnectDialog::FillPorts(const serial::PortTable& table, int commport) {
  ports.clear();
  for (int n = 1; n <= 16; ++n) ports.push_back(PortEntry(table, n));
  // The field can show a port beyond the sixteen listed, such as COM20, because it is built from
  // commport and not picked from the list.
  port_text = PortEntry(table, commport);
}

void ConnectDialog::PortsSearched(const serial::PortTable& table) {
  const config::Settings s = config::CurrentSettings();
  table_ = table;
  FillPorts(table, s.commport);
  device_text.clear();
  SaveReport report(s.inipath);
  report.Note(SaveSuggestedPort(s.inipath, table, s.commport));
  report.Report();
  ports_searched_ = true;
}

int ConnectDialog::Ok(ui::Window* main_window) {
  config::Settings s = config::CurrentSettings();
  const config::Settings was = s;
  int saved = 0;
  bool write_all = false;
  if (fs::FileSize(s.inipath) == 0) {
    write_all = true;
    saved = 1;
  } else {
    std::string port;
    if (config::ReadIniKey(s.inipath, "setup", "commport", port, "", 256) != config::kIniFound)
      write_all = true;
  }
  SaveReport report(s.inipath);
  auto write = [&](const char* key, const std::string& value) {
    if (report.Note(config::WriteIniKey(s.inipath, "setup", key, value))) ++saved;
  };

  if (connection >= 0) {
    const auto c = static_cast<Connection>(connection);
    s.modemline = c == Connection::kModem ? 1 : 0;
    s.connect = c == Connection::kIrda    ? config::kConnectIrda
                : c == Connection::kUsb   ? config::kConnectUsb
                : c == Connection::kBurst ? config::kConnectBurst
                                          : config::kConnectDirect;
  }
  if (write_all || s.modemline != was.modemline || s.connect != was.connect)
    write("connect", config::ConnectWord(s));
  if (baud > 0) s.baudrate = baud;
  if (write_all || s.baudrate != was.baudrate) write("baudrate", base::StrPrintf("%d", s.baudrate));
  const std::string port_field = port_text.substr(0, 31);
  if (!port_field.empty()) s.commport = PortNumber(port_field);
  // The port's [ports] entry goes with it: a USB cradle numbered by the search is found again
  // at the next start only through the entry.
  if ((write_all || s.commport != was.commport) &&
      report.Note(SaveSuggestedPort(s.inipath, table_, s.commport)))
    ++saved;
  // A device that does not exist is saved as typed: the line names it when it fails to open.
  const std::string device = Trimmed(device_text);
  if (device != device_opened_) write("commdevice", device);
  const std::string delay_field = delay_text.substr(0, 31);
  if (!delay_field.empty()) s.interchardelay = std::atoi(delay_field.c_str());
  if (write_all || s.interchardelay != was.interchardelay)
    write("interchardelay", base::StrPrintf("%d", s.interchardelay));

  config::Startup().debug_level = debug ? 2 : 1;
  if (main_window) main_window->SetCheck(ui::kDebugBox, debug);
  s.createdatabin = create_databin ? 1 : 0;
  if (s.createdatabin != was.createdatabin) {
    // Not counted: a change of these two alone asks for no restart.
    report.Note(config::WriteIniKey(s.inipath, "setup", "createdatabin",
                                    base::StrPrintf("%d", s.createdatabin)));
    if (main_window) main_window->SetCheck(ui::kDatabinBox, create_databin);
  }
  const int log_mode = logfile ? config::kLogAppend : config::kLogOff;
  if (log_mode != config::LogMode()) {
    config::SetLogMode(log_mode);
    s.logfile = log_mode;
    report.Note(config::WriteIniKey(s.inipath, "setup", "logfile", logfile ? "APPEND" : "OFF"));
    if (main_window) main_window->SetCheck(ui::kLogFileBox, logfile);
  }
  s.altreadport = altportread ? 1 : 0;
  if (write_all || s.altreadport != was.altreadport) write("altreadport", s.altreadport ? "yes" : "no");
  s.smallblock = small_block ? 1 : 0;
  if (write_all || s.smallblock != was.smallblock) write("smallblock", s.smallblock ? "yes" : "no");
  s.savexmit = save_last_xmit ? 1 : 0;
  if (write_all || s.savexmit != was.savexmit) write("savexmit", s.savexmit ? "1" : "0");
  if (s.connect == config::kConnectBurst && burst_saves_ != 0) ++saved;
  report.Report();

  config::ChangeSettings([&s](config::Settings& shared) {
    shared.connect = s.connect;
    shared.modemline = s.modemline;
    shared.baudrate = s.baudrate;
    shared.commport = s.commport;
    shared.interchardelay = s.interchardelay;
    shared.createdatabin = s.createdatabin;
    shared.logfile = s.logfile;
    shared.altreadport = s.altreadport;
    shared.smallblock = s.smallblock;
    shared.savexmit = s.savexmit;
  });
  return saved != 0 || ports_searched_ ? 1 : 0;
}

}  // namespace shell
