/*
 * Builds a small imitation of sysfs and /dev from plain directories, text files and symlinks. The
 * constructor makes the two roots and sets the environment variables that name them. Uart() and
 * Usb() then add a device directory with its attributes, link it to its driver, list it under
 * class/tty and put a node under the dev root; Unplug() takes a USB device away again. The
 * variables belong to the whole process, so two trees alive at once would overwrite and unset each
 * other's.
 */
#include "support/sysfs_tree.h"

#include <cstdlib>
#include <filesystem>
#include <vector>

namespace testing_support {
namespace {

namespace fs = std::filesystem;

// Relative links, as sysfs has them.
void Link(const std::string& target, const std::string& link) {
  // The path is worked out from the link's own directory: class/tty/tty0 gets
  // ../../devices/virtual/tty/tty0.
  fs::create_symlink(fs::relative(target, fs::path(link).parent_path()), link);
}

}  // namespace

SysfsTree::SysfsTree() : sys_(dir_ / "sys"), dev_(dir_ / "dev") {
  fs::create_directories(sys_ + "/class/tty");
  fs::create_directories(dev_ + "/serial/by-id");
  ::setenv("DOCKRUN_SYSFS", sys_.c_str(), 1);
  ::setenv("DOCKRUN_DEVROOT", dev_.c_str(), 1);
  // A virtual console: listed under class/tty but without a device.
  Dir("devices/virtual/tty/tty0");
  Link(sys_ + "/devices/virtual/tty/tty0", sys_ + "/class/tty/tty0");
}

SysfsTree::~SysfsTree() {
  ::unsetenv("DOCKRUN_SYSFS");
  ::unsetenv("DOCKRUN_DEVROOT");
}

void SysfsTree::Uart(int n, const std::string& driver, int type) {
  const std::string name = "ttyS" + std::to_string(n);
  // A PnP port gets a device of its own, 00:01 for n = 1.
  const std::string parent = driver == "serial" ? "devices/pnp0/00:0" + std::to_string(n)
                                                : std::string("devices/platform/serial8250");
  const std::string node = parent + "/tty/" + name;
  Dir(node);
  Attr(node + "/type", std::to_string(type));
  Link(sys_ + "/" + parent, sys_ + "/" + node + "/device");
  // Legacy slots share one platform device and so one driver link.
  if (!fs::is_symlink(sys_ + "/" + parent + "/driver"))
    Link(Dir("bus/drivers/" + driver), sys_ + "/" + parent + "/driver");
  Link(sys_ + "/" + node, sys_ + "/class/tty/" + name);
  WriteFile(dev(name), "");
}

void SysfsTree::Usb(const std::string& name, const std::string& driver, const std::string& product,
                    const std::string& by_id_link, const std::string& target) {
  // The counter rises with each call, so a device added after an Unplug() gets a fresh directory.
  const std::string usbdev = "devices/pci0000:00/0000:00:14.0/usb1/1-" + std::to_string(++usb_);
  Attr(usbdev + "/idVendor", driver == "cp210x" ? "10c4" : "0403");
  Attr(usbdev + "/idProduct", "ea60");
  if (!product.empty()) Attr(usbdev + "/product", product);
  Attr(usbdev + "/manufacturer", "Silicon Labs");
  const std::string iface = usbdev + "/1-" + std::to_string(usb_) + ":1.0";
  const bool acm = name.rfind("ttyACM", 0) == 0;
  // With the first device, ttyACM0 sits on 1-1:1.0 and ttyUSB0 one level deeper, on
  // 1-1:1.0/ttyUSB0; the device and driver links follow this choice.
  const std::string port = acm ? iface : iface + "/" + name;
  const std::string node = port + "/tty/" + name;
  Dir(node);
  Link(sys_ + "/" + port, sys_ + "/" + node + "/device");
  Link(Dir("bus/drivers/" + driver), sys_ + "/" + port + "/driver");
  Link(sys_ + "/" + node, sys_ + "/class/tty/" + name);
  if (target.empty())
    WriteFile(dev(name), "");
  else
    fs::create_symlink(target, dev(name));
  // by-id lies two levels below the dev root, hence the two steps up.
  if (!by_id_link.empty()) fs::create_symlink("../../" + name, by_id(by_id_link));
  devices_[name] = sys_ + "/" + usbdev;
}

void SysfsTree::Unplug(const std::string& name) {
  // The name must be one that Usb() recorded in devices_.
  fs::remove(sys_ + "/class/tty/" + name);
  fs::remove_all(devices_[name]);
  fs::remove(dev(name));
  // Removal waits until the scan is over: it is unspecified whether a directory iterator still
  // returns entries deleted meanwhile.
  std::vector<fs::path> stale;
  for (const auto& link : fs::directory_iterator(dev_ + "/serial/by-id"))
    if (fs::read_symlink(link.path()).filename() == name) stale.push_back(link.path());
  for (const fs::path& link : stale) fs::remove(link);
}

void SysfsTree::RemoveTtyClass() { fs::remove_all(sys_ + "/class"); }

std::string SysfsTree::Dir(const std::string& rel) {
  fs::create_directories(sys_ + "/" + rel);
  return sys_ + "/" + rel;
}

void SysfsTree::Attr(const std::string& rel, const std::string& value) {
  Dir(fs::path(rel).parent_path().string());
  WriteFile(sys_ + "/" + rel, value + "\n");
}

}  // namespace testing_support
