#pragma once
// The Connect dialog's logic, apart from drawing it: what OK writes to the main INI file, the
// port a search suggests saved with its [ports] entry, and the headless first start, which
// searches the ports and then does what OK does with the values the dialog would show.
#include <string>

#include "config/settings.h"
#include "serial/discovery.h"

namespace shell {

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
