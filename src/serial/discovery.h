#pragma once
// Port discovery: which serial ports the PC has, which of them belongs to the USB bridge of a
// cradle (a device whose friendly name contains "CP210x"), and, for an infrared cradle, which
// one answers the IR handshake.
//
// The system lists come from sysfs: every /sys/class/tty entry with a device is a port; for a
// USB serial device the driver name and the USB product and manufacturer strings form the
// friendly name, "CP2102 USB to UART Bridge Controller [cp210x] (COM5)". Ports are numbered by
// the port map the caller passes in (the [ports] entries com01..com32 of the main INI file);
// without an entry ttyS<n> is COM n+1, and any other device takes the lowest free number. The
// table found holds each port's device, so that whoever saves a suggestion can map it.
//
// DOCKRUN_SYSFS names another sysfs root and DOCKRUN_DEVROOT another /dev, for tests with a
// fixture tree: the device paths found live under the /dev root.
#include <array>
#include <string>
#include <vector>

#include "config/port_map.h"
#include "serial/comm.h"

namespace config {
struct Settings;
}

namespace serial {

inline constexpr int kPortTableSize = 32;
inline constexpr size_t kPortEntryMax = 31;

// Fields of the search window (the POLLING dialog).
inline constexpr int kFieldFriendlyName = 551;
inline constexpr int kFieldProbe = 552;
inline constexpr int kFieldComplete = 553;

// Entry n describes COMn: "COM3", or "COM4 (<friendly name>)" for the cradle's bridge, at
// most 31 characters; empty when the port was not listed. device[n] is the path that opens
// the port, "" for an unlisted one.
struct PortTable {
  std::array<std::string, kPortTableSize> name;
  std::array<std::string, kPortTableSize> device;
};

// One serial device of the system, numbered.
struct SerialDeviceInfo {
  std::string tty;       // sysfs name: ttyS0, ttyUSB1
  std::string path;      // the mapped path, a /dev/serial/by-id link, or /dev/<tty>
  int port = 0;          // COM number, 1 to 32
  std::string friendly;  // USB serial devices only
};

// Where the search shows its progress; the POLLING dialog implements it.
class SearchWindow {
 public:
  virtual ~SearchWindow() = default;
  virtual void ShowField(int id, const std::string& text) = 0;
  // The search has ended: the dialog posts its done command (308) here.
  virtual void SearchDone() {}
};

struct SearchOptions {
  config::PortMap ports;  // numbers the ports by its entries
  int connect = 1;        // connect type; probing happens only for 1 (IRDA)
  int baudrate = 57600;
  bool poll = false;      // the poll flag of the CRADLECHECK dialog
  LineOptions line;       // base options of a probe; its device is the candidate's
};

// The poll flag: process-wide, false at program start, set by CRADLECHECK's OK.
bool PollForCradles();
void SetPollForCradles(bool on);

// The options of a search from a settings record, the port map of its INI file
// (config::ReadPortMap) and the current poll flag.
SearchOptions SearchOptionsFrom(const config::Settings& settings, const config::PortMap& ports);

// The /dev root: DOCKRUN_DEVROOT, or /dev.
std::string DeviceRoot();

// The system's serial devices, sorted by name and numbered by ports; devices that get no
// number (all of 1 to 31 taken) are left out.
std::vector<SerialDeviceInfo> ListSerialDevices(const config::PortMap& ports);

// Empties table and fills it from the system's list, then returns find_usb_cradle's result.
int enumerate_ports(PortTable& table, const SearchOptions& options, SearchWindow* window);

// Marks the table entries of CP210x bridges among devices and returns the suggested port:
// the first bridge port whose cradle answered the IR handshake (probing only with a window,
// the poll flag and connect type IRDA), else the first bridge port, else 1.
int find_usb_cradle(PortTable& table, const std::vector<SerialDeviceInfo>& devices,
                    const SearchOptions& options, SearchWindow* window);

// True when find_usb_cradle marked entry port as a CP210x bridge.
bool MarkedAsBridge(const PortTable& table, int port);

// The process-wide table that the Connect dialog lists (a copy; the search replaces it).
PortTable SharedPortTable();
// enumerate_ports into the process-wide table.
int enumerate_ports(const SearchOptions& options, SearchWindow* window);

}  // namespace serial
