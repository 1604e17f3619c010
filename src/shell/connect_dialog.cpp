#include "shell/connect_dialog.h"

#include "base/strprintf.h"
#include "config/ini.h"
#include "config/log.h"
#include "config/port_map.h"
#include "serial/comm.h"

namespace shell {
namespace {

// The baud radio buttons of the dialog; a rate that is none of them shows as 1200.
int DialogRate(int baud) {
  for (int rate : {1200, 2400, 4800, 9600, 19200, 38400, 57600, 76800, 115200})
    if (rate == baud) return baud;
  return 1200;
}

const char* ConnectWord(const config::Settings& s) {
  if (s.modemline == 1) return "modem";
  switch (s.connect) {
    case config::kConnectBurst: return "burst";
    case config::kConnectUsb: return "usb";
    case config::kConnectIrda: return "irda";
    default: return "direct";
  }
}

}  // namespace

int SaveSuggestedPort(const std::string& inipath, const serial::PortTable& table, int port) {
  const int rc = config::WriteIniKey(inipath, "setup", "commport", base::StrPrintf("%d", port));
  if (port < 1 || port >= serial::kPortTableSize || table.device[port].empty()) return rc;
  // Where the [ports] map leads port now: commdevice overrides every entry but does not make
  // one unneeded, since the search numbers ports by the entries.
  serial::LineOptions current;
  current.ports = config::ReadPortMap(inipath);
  current.ports.commdevice.clear();
  // ttyS0 as COM1 needs no entry (the default path, also under another /dev root); a USB
  // device or a moved port does, unless the map already leads there.
  const std::string& device = table.device[port];
  if (device != base::StrPrintf("%s/ttyS%d", serial::DeviceRoot().c_str(), port - 1) &&
      serial::PortDevicePath(port, current) != device)
    config::WriteIniKey(inipath, "ports", config::PortMapKey(port), device);
  return rc;
}

int WriteConnectSettings(const std::string& inipath, const config::Settings& s,
                         const serial::PortTable& table) {
  auto yes_no = [](int on) { return on ? "yes" : "no"; };
  int written = 0;
  auto write = [&](const char* key, const std::string& value) {
    if (config::WriteIniKey(inipath, "setup", key, value) == 0) ++written;
  };
  write("connect", ConnectWord(s));
  write("baudrate", base::StrPrintf("%d", s.baudrate));
  if (SaveSuggestedPort(inipath, table, s.commport) == 0) ++written;
  write("interchardelay", base::StrPrintf("%d", s.interchardelay));
  write("altreadport", yes_no(s.altreadport));
  write("smallblock", yes_no(s.smallblock));
  write("savexmit", s.savexmit ? "1" : "0");
  return written;
}

int FirstRunPortSearch(const std::string& inipath) {
  config::LogEventF(config::kSeverityInfo, 0, "Creating Config File %s", inipath.c_str());
  config::ChangeSettings([&inipath](config::Settings& s) { s.inipath = inipath; });
  config::Settings s = config::LoadSettings();
  std::string named;
  const bool connect_named =
      config::ReadIniKey(inipath, "setup", "connect", named, "", 256) == config::kIniFound;

  const int port =
      serial::enumerate_ports(serial::SearchOptionsFrom(s, config::ReadPortMap(inipath)), nullptr);
  const serial::PortTable table = serial::SharedPortTable();
  // Without a window nothing is probed, so a bridge found is taken as the cradle's; a
  // connect type the file already names is the user's choice and stays.
  if (serial::MarkedAsBridge(table, port) && !connect_named) {
    s.connect = config::kConnectUsb;
    s.modemline = 0;
  }
  s.commport = port;
  s.baudrate = DialogRate(s.baudrate);
  const int written = WriteConnectSettings(inipath, s, table);

  config::ChangeSettings([&s](config::Settings& shared) {
    shared.connect = s.connect;
    shared.modemline = s.modemline;
    shared.commport = s.commport;
    shared.baudrate = s.baudrate;
  });
  return written;
}

}  // namespace shell
