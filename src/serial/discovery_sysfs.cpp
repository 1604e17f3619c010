// The system's serial devices from sysfs, numbered as COM ports. sysfs stands in for the
// lists of serial ports and USB devices that the search was first written against: each
// /sys/class/tty entry with a device is a port, and a port below a USB device carries that
// device's strings.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "base/strprintf.h"
#include "base/unique_fd.h"
#include "serial/discovery.h"

namespace serial {
namespace {

namespace fs = std::filesystem;

constexpr int kHighestFreePort = kPortTableSize - 1;  // a number without an entry is no use
// Levels from a tty's device up to its USB device: one for ttyACM (the interface), two for
// ttyUSB (the usb-serial port under the interface); one more for safety.
constexpr int kUsbSearchLevels = 3;

std::string Root(const char* variable, const char* fallback) {
  const char* v = std::getenv(variable);
  std::string root = v && *v ? v : fallback;
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  return root;
}

// A sysfs attribute without its trailing newline; "" when it cannot be read.
std::string ReadAttribute(const fs::path& path) {
  base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return {};
  char buf[256];
  ssize_t n = ::read(fd.get(), buf, sizeof buf);
  if (n <= 0) return {};
  std::string text(buf, static_cast<size_t>(n));
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
    text.pop_back();
  return text;
}

std::string Canonical(const fs::path& path) {
  std::error_code ec;
  fs::path p = fs::canonical(path, ec);
  return ec ? std::string() : p.string();
}

// ttyUSB10 after ttyUSB9: name letters first, then the trailing number.
bool NaturalLess(const std::string& a, const std::string& b) {
  auto split = [](const std::string& s) {
    size_t cut = s.find_last_not_of("0123456789") + 1;
    long n = cut < s.size() ? std::strtol(s.c_str() + cut, nullptr, 10) : -1;
    return std::make_pair(s.substr(0, cut), n);
  };
  return split(a) < split(b);
}

struct Tty {
  std::string name;
  std::string canonical;  // of <dev>/<name>, "" when /dev has no such node
  std::string path;
  std::string driver;
  bool usb = false;
  std::string product, manufacturer;
  int port = 0;
};

// Legacy 8250 ports are registered whether or not a UART answers; type 0 means none did.
bool PhantomUart(const fs::path& entry, const std::string& driver) {
  return entry.filename().string().rfind("ttyS", 0) == 0 && driver == "serial8250" &&
         ReadAttribute(entry / "type") == "0";
}

void FindUsbDevice(const fs::path& device, Tty& tty) {
  fs::path p = device;
  for (int level = 0; level <= kUsbSearchLevels && p.has_relative_path(); ++level) {
    std::error_code ec;
    if (fs::exists(p / "idVendor", ec)) {
      tty.usb = true;
      tty.product = ReadAttribute(p / "product");
      tty.manufacturer = ReadAttribute(p / "manufacturer");
      return;
    }
    p = p.parent_path();
  }
}

std::vector<Tty> ReadTtys(const std::string& sysfs, const std::string& dev) {
  std::vector<Tty> ttys;
  std::error_code ec;
  for (fs::directory_iterator it(sysfs + "/class/tty", ec), end; !ec && it != end;
       it.increment(ec)) {
    const fs::path entry = it->path();
    // Virtual consoles and pseudo-terminals have no device.
    const std::string device = Canonical(entry / "device");
    if (device.empty()) continue;
    Tty tty;
    tty.name = entry.filename().string();
    std::error_code link_ec;
    fs::path driver = fs::read_symlink(fs::path(device) / "driver", link_ec);
    if (!link_ec) tty.driver = driver.filename().string();
    if (PhantomUart(entry, tty.driver)) continue;
    FindUsbDevice(device, tty);
    tty.path = dev + "/" + tty.name;
    tty.canonical = Canonical(tty.path);
    ttys.push_back(std::move(tty));
  }
  std::sort(ttys.begin(), ttys.end(),
            [](const Tty& a, const Tty& b) { return NaturalLess(a.name, b.name); });
  return ttys;
}

// The stable by-id link names survive a change of USB socket and of enumeration order.
void PreferStableLinks(const std::string& dev, std::vector<Tty>& ttys) {
  std::vector<std::string> links;
  std::error_code ec;
  for (fs::directory_iterator it(dev + "/serial/by-id", ec), end; !ec && it != end;
       it.increment(ec))
    links.push_back(it->path().string());
  std::sort(links.begin(), links.end());
  for (const std::string& link : links) {
    const std::string target = Canonical(link);
    if (target.empty()) continue;
    for (Tty& tty : ttys) {
      if (tty.canonical == target && tty.path == dev + "/" + tty.name) {
        tty.path = link;
        break;
      }
    }
  }
}

bool Leads(const std::string& mapped, const Tty& tty, const std::string& dev) {
  if (mapped == tty.path || mapped == dev + "/" + tty.name) return true;
  const std::string target = Canonical(mapped);
  return !target.empty() && target == tty.canonical;
}

int TtySNumber(const std::string& name) {
  if (name.size() <= 4 || name.rfind("ttyS", 0) != 0) return 0;
  if (name.find_first_not_of("0123456789", 4) != std::string::npos) return 0;
  return std::atoi(name.c_str() + 4) + 1;
}

// Entries com01 to com32 number the ports; a device mapped to 32 keeps that number though
// the table cannot list it, and higher entries play no part in the search.
void NumberPorts(const config::PortMap& ports, const std::string& dev, std::vector<Tty>& ttys) {
  static_assert(kPortTableSize <= config::kPortMapHighest);
  const auto& mapped = ports.device;
  std::array<bool, kPortTableSize + 1> taken{};
  // An entry holds its number even when its device is absent, so a replugged device finds
  // its number free.
  for (int n = 1; n <= kPortTableSize; ++n) taken[n] = !mapped[n].empty();
  for (Tty& tty : ttys) {
    for (int n = 1; n <= kPortTableSize && tty.port == 0; ++n) {
      if (!mapped[n].empty() && Leads(mapped[n], tty, dev)) {
        tty.port = n;
        tty.path = mapped[n];
      }
    }
  }
  for (Tty& tty : ttys) {
    const int n = TtySNumber(tty.name);
    if (tty.port == 0 && n >= 1 && n <= kPortTableSize && !taken[n]) {
      tty.port = n;
      taken[n] = true;
    }
  }
  for (Tty& tty : ttys) {
    for (int n = 1; n <= kHighestFreePort && tty.port == 0; ++n) {
      if (!taken[n]) {
        tty.port = n;
        taken[n] = true;
      }
    }
  }
}

std::string FriendlyName(const Tty& tty) {
  std::string name = !tty.product.empty()        ? tty.product
                     : !tty.manufacturer.empty() ? tty.manufacturer
                                                 : std::string("USB Serial Device");
  // The driver's name is what makes a CP2102 ("CP2102 USB to UART ...") read as CP210x.
  if (!tty.driver.empty()) name += " [" + tty.driver + "]";
  return name + base::StrPrintf(" (COM%d)", tty.port);
}

}  // namespace

std::string DeviceRoot() { return Root("DOCKRUN_DEVROOT", "/dev"); }

std::vector<SerialDeviceInfo> ListSerialDevices(const config::PortMap& ports) {
  const std::string sysfs = Root("DOCKRUN_SYSFS", "/sys");
  const std::string dev = DeviceRoot();
  std::vector<Tty> ttys = ReadTtys(sysfs, dev);
  PreferStableLinks(dev, ttys);
  NumberPorts(ports, dev, ttys);
  std::vector<SerialDeviceInfo> devices;
  for (const Tty& tty : ttys) {
    if (tty.port == 0) continue;
    devices.push_back({tty.name, tty.path, tty.port, tty.usb ? FriendlyName(tty) : ""});
  }
  return devices;
}

}  // namespace serial
