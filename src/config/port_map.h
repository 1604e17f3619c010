#pragma once
// The devices that the main INI file names for serial port numbers: [setup] commdevice, which
// names the one device of every port when it is set, and the [ports] map, whose key comNN
// names the device of port NN. Read once by whoever builds a line's options; the serial layer
// then works from the value alone.
#include <array>
#include <string>

namespace config {

// The highest port a [ports] key names: keys have two digits, so that under the INI file's
// prefix matching no key reads another's line (com1 would find com10).
inline constexpr int kPortMapHighest = 99;

struct PortMap {
  std::string commdevice;  // as a Linux path; "" when not set
  // device[n] is the value of comNN, "" without one (device[0] is never used).
  std::array<std::string, kPortMapHighest + 1> device;
};

// The key of port n in [ports]: "com07".
std::string PortMapKey(int port);

// The map of the INI file at inipath; an empty map when inipath is "" or the file is missing.
PortMap ReadPortMap(const std::string& inipath);

}  // namespace config
