#pragma once
// A sysfs root and a /dev root in a temporary directory, laid out as the kernel lays them out
// (class/tty links into devices/, device and driver links, USB strings two levels up), and
// named by DOCKRUN_SYSFS and DOCKRUN_DEVROOT for the life of the object. ini() is a main INI
// path beside them for the tests that need one.
#include <map>
#include <string>

#include "support/temp_dir.h"

namespace testing_support {

class SysfsTree {
 public:
  SysfsTree();
  ~SysfsTree();
  SysfsTree(const SysfsTree&) = delete;
  SysfsTree& operator=(const SysfsTree&) = delete;

  std::string ini() const { return dir_ / "dockrun.ini"; }
  std::string dev(const std::string& name) const { return dev_ + "/" + name; }
  std::string by_id(const std::string& name) const { return dev_ + "/serial/by-id/" + name; }

  // An 8250 port: on a PnP device with a UART (driver "serial", type 4), or a legacy
  // platform slot ("serial8250") with none (type 0).
  void Uart(int n, const std::string& driver, int type);

  // A USB serial device: ttyUSB below a usb-serial port of the interface, ttyACM on the
  // interface itself. target: what the /dev node stands for ("" for a plain file).
  void Usb(const std::string& name, const std::string& driver, const std::string& product,
           const std::string& by_id_link = "", const std::string& target = "");

  // Pulled out: the kernel removes the tty, its device tree and the /dev nodes.
  void Unplug(const std::string& name);

  void RemoveTtyClass();

 private:
  std::string Dir(const std::string& rel);
  void Attr(const std::string& rel, const std::string& value);

  TempDir dir_;
  std::string sys_, dev_;
  int usb_ = 0;
  std::map<std::string, std::string> devices_;
};

}  // namespace testing_support
