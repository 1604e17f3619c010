// Port discovery against sysfs and /dev fixture trees laid out as the kernel lays them out
// (class/tty links into devices/, device and driver links, USB strings two levels up), with
// pseudo-terminals behind the /dev nodes where a cradle must answer the IR handshake.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "config/ini.h"
#include "config/settings.h"
#include "serial/discovery.h"
#include "serial/port_device.h"
#include "support/pty.h"
#include "support/temp_dir.h"

using testing_support::PtyPair;
using testing_support::TempDir;

namespace {

namespace fs = std::filesystem;

constexpr const char* kCp2102 = "CP2102 USB to UART Bridge Controller";
constexpr const char* kCp2102Entry4 = "COM4 (CP2102 USB to UART Bridge";  // cut to 31

std::string Entry(int port) { return "COM" + std::to_string(port) + " (CP2102 USB to UART Bridge"; }

// A sysfs root and a /dev root in a temporary directory, named by the two variables.
class Tree {
 public:
  Tree() : sys_(dir_ / "sys"), dev_(dir_ / "dev") {
    fs::create_directories(sys_ + "/class/tty");
    fs::create_directories(dev_ + "/serial/by-id");
    ::setenv("DOCKRUN_SYSFS", sys_.c_str(), 1);
    ::setenv("DOCKRUN_DEVROOT", dev_.c_str(), 1);
    // A virtual console: listed under class/tty but without a device.
    Dir("devices/virtual/tty/tty0");
    Link(sys_ + "/devices/virtual/tty/tty0", sys_ + "/class/tty/tty0");
  }
  ~Tree() {
    ::unsetenv("DOCKRUN_SYSFS");
    ::unsetenv("DOCKRUN_DEVROOT");
  }

  std::string ini() const { return dir_ / "dockrun.ini"; }
  std::string dev(const std::string& name) const { return dev_ + "/" + name; }
  std::string by_id(const std::string& name) const { return dev_ + "/serial/by-id/" + name; }

  // An 8250 port: on a PnP device with a UART (type 4), or a legacy platform slot with none.
  void Uart(int n, const std::string& driver, int type) {
    const std::string name = "ttyS" + std::to_string(n);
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
    testing_support::WriteFile(dev(name), "");
  }

  // A USB serial device: ttyUSB below a usb-serial port of the interface, ttyACM on the
  // interface itself. target: what the /dev node stands for ("" for a plain file).
  void Usb(const std::string& name, const std::string& driver, const std::string& product,
           const std::string& by_id_link = "", const std::string& target = "") {
    const std::string usbdev = "devices/pci0000:00/0000:00:14.0/usb1/1-" + std::to_string(++usb_);
    Attr(usbdev + "/idVendor", driver == "cp210x" ? "10c4" : "0403");
    Attr(usbdev + "/idProduct", "ea60");
    if (!product.empty()) Attr(usbdev + "/product", product);
    Attr(usbdev + "/manufacturer", "Silicon Labs");
    const std::string iface = usbdev + "/1-" + std::to_string(usb_) + ":1.0";
    const bool acm = name.rfind("ttyACM", 0) == 0;
    const std::string port = acm ? iface : iface + "/" + name;
    const std::string node = port + "/tty/" + name;
    Dir(node);
    Link(sys_ + "/" + port, sys_ + "/" + node + "/device");
    Link(Dir("bus/drivers/" + driver), sys_ + "/" + port + "/driver");
    Link(sys_ + "/" + node, sys_ + "/class/tty/" + name);
    if (target.empty())
      testing_support::WriteFile(dev(name), "");
    else
      fs::create_symlink(target, dev(name));
    if (!by_id_link.empty()) fs::create_symlink("../../" + name, by_id(by_id_link));
    devices_[name] = sys_ + "/" + usbdev;
  }

  // Pulled out: the kernel removes the tty, its device tree and the /dev nodes.
  void Unplug(const std::string& name) {
    fs::remove(sys_ + "/class/tty/" + name);
    fs::remove_all(devices_[name]);
    fs::remove(dev(name));
    std::vector<fs::path> stale;
    for (const auto& link : fs::directory_iterator(dev_ + "/serial/by-id"))
      if (fs::read_symlink(link.path()).filename() == name) stale.push_back(link.path());
    for (const fs::path& link : stale) fs::remove(link);
  }

  void RemoveTtyClass() { fs::remove_all(sys_ + "/class"); }

  void Map(int port, const std::string& path) {
    char key[8];
    std::snprintf(key, sizeof key, "com%02d", port);
    ASSERT_EQ(config::WriteIniKey(ini(), "ports", key, path), 0);
  }

 private:
  std::string Dir(const std::string& rel) {
    fs::create_directories(sys_ + "/" + rel);
    return sys_ + "/" + rel;
  }
  void Attr(const std::string& rel, const std::string& value) {
    Dir(fs::path(rel).parent_path().string());
    testing_support::WriteFile(sys_ + "/" + rel, value + "\n");
  }
  // Relative links, as sysfs has them.
  static void Link(const std::string& target, const std::string& link) {
    fs::create_symlink(fs::relative(target, fs::path(link).parent_path()), link);
  }

  TempDir dir_;
  std::string sys_, dev_;
  int usb_ = 0;
  std::map<std::string, std::string> devices_;
};

serial::SearchOptions Options(const Tree& tree) {
  serial::SearchOptions options;
  options.inipath = tree.ini();
  return options;
}

std::map<int, std::string> Listed(const serial::PortTable& table) {
  std::map<int, std::string> listed;
  for (int n = 0; n < serial::kPortTableSize; ++n)
    if (!table.name[n].empty()) listed[n] = table.name[n];
  return listed;
}

struct Case {
  const char* what;
  std::function<void(Tree&)> build;
  std::map<int, std::string> listed;
  int suggested;
  std::string device;  // of the suggested port, under the tree's /dev; "" for none
};

TEST(PortDiscovery, TableAndSuggestionFromTheSystemLists) {
  const std::vector<Case> cases = {
      {"COM1 and a CP210x bridge mapped to COM4; ttyS without a UART left out",
       [](Tree& t) {
         t.Uart(0, "serial", 4);
         for (int n = 1; n < 4; ++n) t.Uart(n, "serial8250", 0);
         t.Usb("ttyUSB0", "cp210x", kCp2102, "usb-Silicon_Labs_CP2102-if00-port0");
         t.Map(4, t.by_id("usb-Silicon_Labs_CP2102-if00-port0"));
       },
       {{1, "COM1"}, {4, kCp2102Entry4}}, 4, "serial/by-id/usb-Silicon_Labs_CP2102-if00-port0"},
      {"an unmapped bridge takes the lowest free number and its by-id link",
       [](Tree& t) {
         t.Uart(0, "serial", 4);
         t.Uart(1, "serial8250", 4);  // a legacy slot with a UART is a port
         t.Usb("ttyUSB0", "cp210x", kCp2102, "usb-Silicon_Labs_CP2102-if00-port0");
       },
       {{1, "COM1"}, {2, "COM2"}, {3, Entry(3)}}, 3,
       "serial/by-id/usb-Silicon_Labs_CP2102-if00-port0"},
      {"a bridge whose number has no table entry marks nothing",
       [](Tree& t) {
         t.Uart(0, "serial", 4);
         t.Usb("ttyUSB0", "cp210x", kCp2102);
         t.Map(32, t.dev("ttyUSB0"));
       },
       {{1, "COM1"}}, 1, "ttyS0"},
      {"a USB serial device of another maker is listed but not marked",
       [](Tree& t) {
         t.Uart(0, "serial", 4);
         t.Usb("ttyUSB0", "ftdi_sio", "FT232R USB UART");
       },
       {{1, "COM1"}, {2, "COM2"}}, 1, "ttyS0"},
      {"a map entry that takes COM1 moves ttyS0 to a free number",
       [](Tree& t) {
         t.Uart(0, "serial", 4);
         t.Usb("ttyUSB0", "cp210x", kCp2102);
         t.Map(1, t.dev("ttyUSB0"));
       },
       {{1, Entry(1)}, {2, "COM2"}}, 1, "ttyUSB0"},
      {"two unmapped bridges are numbered in name order and both marked",
       [](Tree& t) {
         t.Usb("ttyUSB10", "cp210x", kCp2102);
         t.Usb("ttyUSB9", "cp210x", kCp2102);
         t.Usb("ttyACM0", "cdc_acm", "");
       },
       {{1, "COM1"}, {2, Entry(2)}, {3, Entry(3)}}, 2, "ttyUSB9"},
      {"no tty class at all: an empty table and port 1",
       [](Tree& t) { t.RemoveTtyClass(); },
       {}, 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Tree tree;
    c.build(tree);
    serial::PortTable table;
    EXPECT_EQ(serial::enumerate_ports(table, Options(tree), nullptr), c.suggested);
    EXPECT_EQ(Listed(table), c.listed);
    EXPECT_EQ(table.device[c.suggested], c.device.empty() ? "" : tree.dev(c.device));
  }
}

TEST(PortDiscovery, UnpluggedBridgeLeavesItsEntryAndKeepsItsNumber) {
  Tree tree;
  tree.Uart(0, "serial", 4);
  tree.Usb("ttyUSB0", "cp210x", kCp2102, "usb-Silicon_Labs_CP2102-if00-port0");
  tree.Map(4, tree.by_id("usb-Silicon_Labs_CP2102-if00-port0"));
  serial::PortTable table;
  ASSERT_EQ(serial::enumerate_ports(table, Options(tree), nullptr), 4);
  ASSERT_EQ(table.name[4], kCp2102Entry4);

  tree.Unplug("ttyUSB0");
  // Another device plugged in meanwhile must not take the absent bridge's number.
  tree.Usb("ttyUSB1", "ftdi_sio", "FT232R USB UART");
  EXPECT_EQ(serial::enumerate_ports(table, Options(tree), nullptr), 1);
  EXPECT_EQ(Listed(table), (std::map<int, std::string>{{1, "COM1"}, {2, "COM2"}}));
  EXPECT_EQ(table.device[2], tree.dev("ttyUSB1"));
}

// Echoes every probe byte (0x0F), as a cradle at the first hunt rate does; counts what came.
class EchoCradle {
 public:
  explicit EchoCradle(PtyPair& pty) : pty_(pty), thread_([this] { Run(); }) {}
  ~EchoCradle() {
    stop_ = true;
    thread_.join();
  }
  int received() const { return received_.load(); }

 private:
  void Run() {
    while (!stop_) {
      pollfd p{pty_.master(), POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      uint8_t buf[64];
      ssize_t n = (p.revents & POLLIN) ? ::read(pty_.master(), buf, sizeof buf) : -1;
      if (n <= 0) {
        // No slave open: the master reports a hang-up until the next open.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
      received_ += static_cast<int>(n);
      for (ssize_t i = 0; i < n; ++i)
        if (buf[i] == 0x0F) (void)!::write(pty_.master(), &buf[i], 1);
    }
  }

  PtyPair& pty_;
  std::atomic<bool> stop_{false};
  std::atomic<int> received_{0};
  std::thread thread_;
};

class Recorder : public serial::SearchWindow {
 public:
  void ShowField(int id, const std::string& text) override { fields.emplace_back(id, text); }
  void SearchDone() override { ++done; }
  std::vector<std::pair<int, std::string>> fields;
  int done = 0;
};

struct ProbeCase {
  const char* what;
  bool poll;
  int connect;
  int suggested;
  bool probed;
};

// COM1, then two bridges: the first held by another program, the second with a cradle.
TEST(PortDiscovery, ProbingConfirmsTheBridgeWhoseCradleAnswers) {
  const std::vector<ProbeCase> cases = {
      {"poll flag and IRDA: the second bridge answers", true, config::kConnectIrda, 3, true},
      {"poll flag but USB: nothing is opened", true, config::kConnectUsb, 2, false},
      {"IRDA without the poll flag: nothing is opened", false, config::kConnectIrda, 2, false},
  };
  for (const ProbeCase& c : cases) {
    SCOPED_TRACE(c.what);
    Tree tree;
    PtyPair held_line, cradle_line;
    tree.Uart(0, "serial", 4);
    tree.Usb("ttyUSB0", "cp210x", "CP2102 USB to UART Bridge A", "usb-A-if00-port0",
             held_line.slave_path());
    tree.Usb("ttyUSB1", "cp210x", "CP2102 USB to UART Bridge B", "usb-B-if00-port0",
             cradle_line.slave_path());
    int err = 0;
    base::UniqueFd holder = serial::OpenPortDevice(held_line.slave_path(), err);
    ASSERT_TRUE(holder) << err;
    EchoCradle cradle(cradle_line);

    serial::SearchOptions options = Options(tree);
    options.poll = c.poll;
    options.connect = c.connect;
    Recorder window;
    serial::PortTable table;
    EXPECT_EQ(serial::enumerate_ports(table, options, &window), c.suggested);

    const std::string a = "CP2102 USB to UART Bridge A [cp210x] (COM2)";
    const std::string b = "CP2102 USB to UART Bridge B [cp210x] (COM3)";
    using Fields = std::vector<std::pair<int, std::string>>;
    const Fields expected =
        c.probed ? Fields{{551, a},
                          {552, "Searching for Cradle"},
                          {552, "Cradle Not Found"},
                          {551, b},
                          {552, "Searching for Cradle"},
                          {552, "Cradle Found"}}
                 : Fields{{551, a}};
    EXPECT_EQ(window.fields, expected);
    EXPECT_EQ(Listed(table),
              (std::map<int, std::string>{{1, "COM1"}, {2, Entry(2)}, {3, Entry(3)}}));
    EXPECT_EQ(cradle.received() > 0, c.probed);
    serial::ClosePortDevice(holder);
  }
}

TEST(PortDiscovery, SetupInitStoresTheSuggestionAndReportsItsEnd) {
  Tree tree;
  tree.Uart(0, "serial", 4);
  tree.Usb("ttyUSB0", "cp210x", kCp2102);
  config::ChangeSettings([](config::Settings& s) { s.commport = 1; });
  Recorder window;
  EXPECT_EQ(serial::RunSetupInit(Options(tree), window), 2);
  EXPECT_EQ(config::CurrentSettings().commport, 2);
  EXPECT_EQ(window.done, 1);
  EXPECT_EQ(serial::SharedPortTable().name[2], Entry(2));
}

std::string Key(const std::string& ini, const char* section, const char* key) {
  std::string value;
  int rc = config::ReadIniKey(ini, section, key, value, "<absent>", 256);
  return rc == config::kIniFound ? value : "<absent>";
}

TEST(PortDiscovery, SavingTheSuggestionMapsOnlyPortsTheDefaultPathMisses) {
  Tree tree;
  tree.Uart(0, "serial", 4);
  tree.Usb("ttyUSB0", "cp210x", kCp2102, "usb-Silicon_Labs_CP2102-if00-port0");
  serial::PortTable table;
  ASSERT_EQ(serial::enumerate_ports(table, Options(tree), nullptr), 2);

  ASSERT_EQ(serial::SaveSuggestedPort(tree.ini(), table, 1), 0);
  EXPECT_EQ(Key(tree.ini(), "setup", "commport"), "1");
  EXPECT_EQ(Key(tree.ini(), "ports", "com01"), "<absent>");

  ASSERT_EQ(serial::SaveSuggestedPort(tree.ini(), table, 2), 0);
  const std::string link = tree.by_id("usb-Silicon_Labs_CP2102-if00-port0");
  EXPECT_EQ(Key(tree.ini(), "setup", "commport"), "2");
  EXPECT_EQ(Key(tree.ini(), "ports", "com02"), link);
  serial::LineOptions line;
  line.inipath = tree.ini();
  EXPECT_EQ(serial::PortDevicePath(2, line), link);

  // The entry now holds the number even when a lower one frees up.
  tree.Usb("ttyACM0", "cdc_acm", "Modem");
  ASSERT_EQ(serial::enumerate_ports(table, Options(tree), nullptr), 2);
  EXPECT_EQ(table.name[3], "COM3");
}

// Every key=value line of the file, by section.
std::map<std::string, std::map<std::string, std::string>> IniKeys(const std::string& path) {
  std::map<std::string, std::map<std::string, std::string>> keys;
  std::istringstream in(testing_support::ReadFile(path));
  std::string line, section;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line.front() == '[') {
      section = line.substr(1, line.find(']') - 1);
    } else if (size_t eq = line.find('='); eq != std::string::npos) {
      keys[section][line.substr(0, eq)] = line.substr(eq + 1);
    }
  }
  return keys;
}

struct FirstRunCase {
  const char* what;
  std::string ini_before;  // "" for no file
  bool bridge;
  std::map<std::string, std::string> setup;  // the keys written besides those already there
  int commport;
  int connect;
};

TEST(PortDiscovery, FirstRunWritesWhatTheConnectDialogWritesOnOk) {
  const std::vector<FirstRunCase> cases = {
      {"no file, a bridge: a USB line on the bridge's port", "", true,
       {{"connect", "usb"},
        {"baudrate", "57600"},
        {"commport", "2"},
        {"interchardelay", "125"},
        {"altreadport", "no"},
        {"smallblock", "no"},
        {"savexmit", "0"}},
       2, config::kConnectUsb},
      {"no file, no bridge: the default IRDA line on COM1", "", false,
       {{"connect", "irda"},
        {"baudrate", "57600"},
        {"commport", "1"},
        {"interchardelay", "125"},
        {"altreadport", "no"},
        {"smallblock", "no"},
        {"savexmit", "0"}},
       1, config::kConnectIrda},
      {"a file without commport keeps its values; a rate off the dialog's list becomes 1200",
       "[setup]\r\nconnect=direct\r\nbaudrate=14400\r\ninterchardelay=250\r\n"
       "smallblock=yes\r\nsavexmit=1\r\n",
       true,
       {{"connect", "direct"},
        {"baudrate", "1200"},
        {"commport", "2"},
        {"interchardelay", "250"},
        {"altreadport", "no"},
        {"smallblock", "yes"},
        {"savexmit", "1"}},
       2, config::kConnectDirect},
  };
  for (const FirstRunCase& c : cases) {
    SCOPED_TRACE(c.what);
    Tree tree;
    tree.Uart(0, "serial", 4);
    if (c.bridge) tree.Usb("ttyUSB0", "cp210x", kCp2102, "usb-Silicon_Labs_CP2102-if00-port0");
    if (!c.ini_before.empty()) testing_support::WriteFile(tree.ini(), c.ini_before);

    EXPECT_EQ(serial::FirstRunPortSearch(tree.ini()), 7);
    auto keys = IniKeys(tree.ini());
    EXPECT_EQ(keys.size(), c.bridge ? 2u : 1u);
    EXPECT_EQ(keys["setup"], c.setup);
    const std::map<std::string, std::string> ports =
        c.bridge ? std::map<std::string, std::string>{{"com02", tree.by_id(
                                                                    "usb-Silicon_Labs_CP2102-"
                                                                    "if00-port0")}}
                 : std::map<std::string, std::string>{};
    EXPECT_EQ(keys["ports"], ports);
    const config::Settings s = config::CurrentSettings();
    EXPECT_EQ(s.commport, c.commport);
    EXPECT_EQ(s.connect, c.connect);
    EXPECT_EQ(s.inipath, tree.ini());
  }
}

}  // namespace
