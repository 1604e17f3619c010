// The port table, the search for the cradle's USB bridge among the listed ports, the IR
// probe of its candidates, and saving the suggestion (setup-init thread, headless first start).
#include "serial/discovery.h"

#include <atomic>
#include <mutex>

#include "base/strprintf.h"
#include "config/ini.h"
#include "config/log.h"
#include "config/settings.h"
#include "serial/find_nocase.h"

namespace serial {
namespace {

std::atomic<bool> g_poll{false};

struct Shared {
  std::mutex lock;
  PortTable table;
};

Shared& SharedTable() {
  static Shared shared;
  return shared;
}

std::string Cut(std::string text) {
  if (text.size() > kPortEntryMax) text.resize(kPortEntryMax);
  return text;
}

// comm_open with the IR kind runs the cradle's handshake (twice at most) before it opens.
bool CradleAnswers(int port, const std::string& device, const SearchOptions& options) {
  LineOptions line = options.line;
  line.commdevice = device;  // the map entry of a new port is written only with commport
  CommHandle handle = comm_open(port, options.baudrate, kKindIrda, line);
  if (!handle) return false;
  comm_close(handle);
  return true;
}

bool Marked(const PortTable& table, int port) {
  return port >= 1 && port < kPortTableSize &&
         table.name[port] != base::StrPrintf("COM%d", port) && !table.name[port].empty();
}

// The baud radio buttons of the Connect dialog; a rate that is none of them shows as 1200.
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

bool PollForCradles() { return g_poll.load(); }
void SetPollForCradles(bool on) { g_poll = on; }

SearchOptions SearchOptionsFrom(const config::Settings& settings) {
  SearchOptions options;
  options.inipath = settings.inipath;
  // A modem line is a direct line to the serial layer: no cradle to probe.
  options.connect = settings.modemline == 1 ? config::kConnectDirect : settings.connect;
  options.baudrate = settings.baudrate;
  options.poll = PollForCradles();
  options.line = LineOptionsFrom(settings);
  return options;
}

int enumerate_ports(PortTable& table, const SearchOptions& options, SearchWindow* window) {
  table = PortTable{};
  const std::vector<SerialDevice> devices = ListSerialDevices(options.inipath);
  for (const SerialDevice& d : devices) {
    // Port 32 and above have no entry; their map keys still exist, so they are not lost.
    if (d.port < 1 || d.port >= kPortTableSize) continue;
    table.name[d.port] = Cut(base::StrPrintf("COM%d", d.port));
    table.device[d.port] = d.path;
  }
  return find_usb_cradle(table, devices, options, window);
}

int find_usb_cradle(PortTable& table, const std::vector<SerialDevice>& devices,
                    const SearchOptions& options, SearchWindow* window) {
  int result = 0;
  bool confirmed = false;
  const bool probe = window && options.poll && options.connect == config::kConnectIrda;
  for (const SerialDevice& d : devices) {
    if (d.friendly.empty() || find_nocase(d.friendly, "CP210x") != 0) continue;
    for (int n = 0; n < kPortTableSize; ++n) {
      if (table.name[n].empty()) continue;
      if (find_nocase(d.friendly, "(" + table.name[n] + ")") != 0) continue;
      if (window && !confirmed) window->ShowField(kFieldFriendlyName, d.friendly);
      table.name[n] = Cut(base::StrPrintf("%s (%s)", table.name[n].c_str(), d.friendly.c_str()));
      if (confirmed) continue;
      if (result == 0) result = n;
      if (!probe) {
        confirmed = true;
        continue;
      }
      window->ShowField(kFieldProbe, "Searching for Cradle");
      if (CradleAnswers(n, table.device[n], options)) {
        window->ShowField(kFieldProbe, "Cradle Found");
        result = n;
        confirmed = true;
      } else {
        window->ShowField(kFieldProbe, "Cradle Not Found");
      }
    }
  }
  return result == 0 ? 1 : result;
}

PortTable SharedPortTable() {
  Shared& shared = SharedTable();
  std::lock_guard<std::mutex> hold(shared.lock);
  return shared.table;
}

int enumerate_ports(const SearchOptions& options, SearchWindow* window) {
  // Searched into a local table: a probe takes seconds and the lock must not be held then.
  PortTable table;
  const int port = enumerate_ports(table, options, window);
  Shared& shared = SharedTable();
  std::lock_guard<std::mutex> hold(shared.lock);
  shared.table = std::move(table);
  return port;
}

int RunSetupInit(const SearchOptions& options, SearchWindow& window) {
  const int port = enumerate_ports(options, &window);
  config::ChangeSettings([port](config::Settings& s) { s.commport = port; });
  window.SearchDone();
  config::LogInfo("Setup Init thread Ending");
  return port;
}

int SaveSuggestedPort(const std::string& inipath, const PortTable& table, int port) {
  const int rc = config::WriteIniKey(inipath, "setup", "commport", base::StrPrintf("%d", port));
  if (port < 1 || port >= kPortTableSize || table.device[port].empty()) return rc;
  LineOptions current;
  current.inipath = inipath;
  // ttyS0 as COM1 needs no entry (the default path, also under another /dev root); a USB
  // device or a moved port does, unless the map already leads there.
  const std::string& device = table.device[port];
  if (device != base::StrPrintf("%s/ttyS%d", DeviceRoot().c_str(), port - 1) &&
      PortDevicePath(port, current) != device)
    config::WriteIniKey(inipath, "ports", base::StrPrintf("com%02d", port), device);
  return rc;
}

int FirstRunPortSearch(const std::string& inipath) {
  config::LogInfo("Creating Config File %s", inipath.c_str());
  config::ChangeSettings([&inipath](config::Settings& s) { s.inipath = inipath; });
  config::Settings s = config::LoadSettings();
  std::string named;
  const bool connect_named =
      config::ReadIniKey(inipath, "setup", "connect", named, "", 256) == config::kIniFound;

  const int port = enumerate_ports(SearchOptionsFrom(s), nullptr);
  const PortTable table = SharedPortTable();
  // Without a window nothing is probed, so a bridge found is taken as the cradle's; a
  // connect type the file already names is the user's choice and stays.
  if (Marked(table, port) && !connect_named) {
    s.connect = config::kConnectUsb;
    s.modemline = 0;
  }
  s.commport = port;
  s.baudrate = DialogRate(s.baudrate);

  auto yes_no = [](int on) { return on ? "yes" : "no"; };
  int written = 0;
  auto write = [&](const char* key, const std::string& value) {
    if (config::WriteIniKey(inipath, "setup", key, value) == 0) ++written;
  };
  write("connect", ConnectWord(s));
  write("baudrate", base::StrPrintf("%d", s.baudrate));
  if (SaveSuggestedPort(inipath, table, port) == 0) ++written;
  write("interchardelay", base::StrPrintf("%d", s.interchardelay));
  write("altreadport", yes_no(s.altreadport));
  write("smallblock", yes_no(s.smallblock));
  write("savexmit", s.savexmit ? "1" : "0");

  config::ChangeSettings([&s](config::Settings& shared) {
    shared.connect = s.connect;
    shared.modemline = s.modemline;
    shared.commport = s.commport;
    shared.baudrate = s.baudrate;
  });
  return written;
}

}  // namespace serial
