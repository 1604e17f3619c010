#include "config/port_map.h"

#include "base/strprintf.h"
#include "config/ini.h"
#include "fs/fsname.h"

namespace config {
namespace {
constexpr size_t kValueMax = 256;
}  // namespace

std::string PortMapKey(int port) { return base::StrPrintf("com%02d", port); }

PortMap ReadPortMap(const std::string& inipath) {
  PortMap map;
  if (inipath.empty()) return map;
  std::string value;
  // commdevice may be written the Windows way; the map's paths are written by the search.
  if (ReadIniKey(inipath, "setup", "commdevice", value, "", kValueMax) == kIniFound)
    map.commdevice = fs::FsName(value);
  for (int n = 1; n <= kPortMapHighest; ++n) {
    if (ReadIniKey(inipath, "ports", PortMapKey(n), value, "", kValueMax) == kIniFound)
      map.device[n] = value;
  }
  return map;
}

}  // namespace config
