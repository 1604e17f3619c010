// The port table, the search for the cradle's USB bridge among the listed ports, the IR
// probe of its candidates, and the setup-init thread that stores the suggestion.
#include "serial/discovery.h"

#include <atomic>
#include <mutex>

#include "base/strprintf.h"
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
  line.ports.commdevice = device;  // a new port has no map entry until it is saved
  CommHandle handle = comm_open(port, options.baudrate, kKindIrda, line);
  if (!handle) return false;
  comm_close(handle);
  return true;
}

}  // namespace

bool PollForCradles() { return g_poll.load(); }
void SetPollForCradles(bool on) { g_poll = on; }

SearchOptions SearchOptionsFrom(const config::Settings& settings, const config::PortMap& ports) {
  SearchOptions options;
  options.ports = ports;
  // A modem line is a direct line to the serial layer: no cradle to probe.
  options.connect = settings.modemline == 1 ? config::kConnectDirect : settings.connect;
  options.baudrate = settings.baudrate;
  options.poll = PollForCradles();
  options.line = LineOptionsFrom(settings, ports);
  return options;
}

int enumerate_ports(PortTable& table, const SearchOptions& options, SearchWindow* window) {
  table = PortTable{};
  const std::vector<SerialDeviceInfo> devices = ListSerialDevices(options.ports);
  for (const SerialDeviceInfo& d : devices) {
    // Port 32 and above have no entry; their map keys still exist, so they are not lost.
    if (d.port < 1 || d.port >= kPortTableSize) continue;
    table.name[d.port] = Cut(base::StrPrintf("COM%d", d.port));
    table.device[d.port] = d.path;
  }
  return find_usb_cradle(table, devices, options, window);
}

int find_usb_cradle(PortTable& table, const std::vector<SerialDeviceInfo>& devices,
                    const SearchOptions& options, SearchWindow* window) {
  int result = 0;
  bool confirmed = false;
  const bool probe = window && options.poll && options.connect == config::kConnectIrda;
  for (const SerialDeviceInfo& d : devices) {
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

bool MarkedAsBridge(const PortTable& table, int port) {
  return port >= 1 && port < kPortTableSize && !table.name[port].empty() &&
         table.name[port] != base::StrPrintf("COM%d", port);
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

}  // namespace serial
