#pragma once
// The Connect dialog's logic, apart from drawing it: what OK writes to the main INI file, the
// port a search suggests saved with its [ports] entry, and the headless first start, which
// searches the ports and then does what OK does with the values the dialog would show.
#include <string>
#include <vector>

#include "config/settings.h"
#include "serial/discovery.h"
#include "ui/window.h"

namespace shell {

// The kinds of connection the dialog offers.
enum class Connection { kDirect, kIrda, kModem, kUsb, kBurst };

// The Connect dialog while it is open: what it shows, and what OK, USB Search and Extended do.
// It works on the shared settings record: OK changes it at once and writes each changed key
// (every key on a first run) to the main INI file.
class ConnectDialog {
 public:
  // Opening, with the port table the names of the port list come from.
  explicit ConnectDialog(const serial::PortTable& table);

  // The controls as shown; -1 for a radio group with nothing checked.
  int baud = -1;
  int connection = -1;  // a Connection, or -1
  std::vector<std::string> ports;   // the sixteen entries of the port list
  std::string port_text;            // its edit field
  // The device field: commdevice of the main INI file, the device every port opens while it
  // is set; "" when it is not. Picking a port empties it, so that the port picked is used.
  std::string device_text;
  std::vector<std::string> delays;  // the delay list
  std::string delay_text;
  bool debug = false, create_databin = false, logfile = false, altportread = false,
       small_block = false, save_last_xmit = false;

  // "Extended" (the Burst Config dialog) is offered with burst receive only.
  bool ExtendedEnabled() const { return connection == static_cast<int>(Connection::kBurst); }

  // After a USB search that ended with the POLLING dialog: the list is built again from the
  // table, its field shows the new commport, which is written to the main INI file with its
  // [ports] entry (SaveSuggestedPort). The search picked that port, so the device field is
  // emptied as a pick in the port field empties it (OK then clears commdevice).
  void PortsSearched(const serial::PortTable& table);
  // The Burst Config dialog opened through "Extended" saved something.
  void BurstConfigSaved() { ++burst_saves_; }

  // OK: non-zero when anything was saved (commport with its [ports] entry when the table knows
  // the port's device; commdevice when the device field was changed, empty to clear it) (or
  // the ports were searched, or burst receive's settings were saved while the dialog was open). The main window's check boxes 447 to 449
  // follow the debug, databin and log file choices.
  int Ok(ui::Window* main_window);

 private:
  void FillPorts(const serial::PortTable& table, int commport);
  serial::PortTable table_;  // where the listed ports' devices come from
  std::string device_opened_;  // commdevice as the dialog opened with it
  bool ports_searched_ = false;
  int burst_saves_ = 0;
};

// Writes commport of [setup] and, when the table knows port's device and the file's map does
// not already lead there, its [ports] entry: ttyS<n-1> as COMn needs none, a USB device or a
// moved port does. Returns 0, or WriteIniKey's error for commport.
int SaveSuggestedPort(const std::string& inipath, const serial::PortTable& table, int port);

// OK: writes connect, baudrate, commport (through SaveSuggestedPort), interchardelay,
// altreadport, smallblock and savexmit of s to [setup], in this order. Returns the number of
// keys written.
int WriteConnectSettings(const std::string& inipath, const config::Settings& s,
                         const serial::PortTable& table);

// The headless first start: logs "Creating Config File %s", loads the settings of inipath
// into the shared record, searches without a window (so nothing is probed) with the file's
// port map, and writes what OK writes without changes (connect "usb" when a CP210x bridge was
// found and the file names no connect type). The shared settings take the values written.
// Returns the number of [setup] keys written (7).
int FirstRunPortSearch(const std::string& inipath);

}  // namespace shell
