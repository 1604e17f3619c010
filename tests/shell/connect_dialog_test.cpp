// The Connect dialog's writes to the main INI file: the suggested port with its [ports] entry,
// and the headless first start, against sysfs and /dev fixture trees.
#include "shell/connect_dialog.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "config/ini.h"
#include "config/port_map.h"
#include "config/settings.h"
#include "serial/comm.h"
#include "serial/discovery.h"
#include "support/sysfs_tree.h"
#include "support/temp_dir.h"

using testing_support::SysfsTree;

namespace {

constexpr const char* kCp2102 = "CP2102 USB to UART Bridge Controller";
constexpr const char* kByIdName = "usb-Silicon_Labs_CP2102-if00-port0";

// The search as the dialog starts it: numbered by the file's [ports] map.
serial::SearchOptions FileOptions(const std::string& ini) {
  serial::SearchOptions options;
  options.ports = config::ReadPortMap(ini);
  return options;
}

std::string Key(const std::string& ini, const char* section, const char* key) {
  std::string value;
  int rc = config::ReadIniKey(ini, section, key, value, "<absent>", 256);
  return rc == config::kIniFound ? value : "<absent>";
}

TEST(SaveSuggestedPort, MapsOnlyPortsTheDefaultPathMisses) {
  SysfsTree tree;
  tree.Uart(0, "serial", 4);
  tree.Usb("ttyUSB0", "cp210x", kCp2102, kByIdName);
  serial::PortTable table;
  ASSERT_EQ(serial::enumerate_ports(table, FileOptions(tree.ini()), nullptr), 2);

  ASSERT_EQ(shell::SaveSuggestedPort(tree.ini(), table, 1), 0);
  EXPECT_EQ(Key(tree.ini(), "setup", "commport"), "1");
  EXPECT_EQ(Key(tree.ini(), "ports", "com01"), "<absent>");

  ASSERT_EQ(shell::SaveSuggestedPort(tree.ini(), table, 2), 0);
  const std::string link = tree.by_id(kByIdName);
  EXPECT_EQ(Key(tree.ini(), "setup", "commport"), "2");
  EXPECT_EQ(Key(tree.ini(), "ports", "com02"), link);
  serial::LineOptions line;
  line.ports = config::ReadPortMap(tree.ini());
  EXPECT_EQ(serial::PortDevicePath(2, line), link);

  // The entry now holds the number even when a lower one frees up.
  tree.Usb("ttyACM0", "cdc_acm", "Modem");
  ASSERT_EQ(serial::enumerate_ports(table, FileOptions(tree.ini()), nullptr), 2);
  EXPECT_EQ(table.name[3], "COM3");
}

// A USB cradle is numbered by the search, so its number alone leads nowhere at the next start:
// OK on the bridge's port and a USB search each write its [ports] entry with commport.
TEST(ConnectDialogPorts, TheBridgesPortIsSavedWithItsEntry) {
  for (bool searched : {false, true}) {
    SCOPED_TRACE(searched ? "USB Search" : "OK on the listed port");
    SysfsTree tree;
    tree.Uart(0, "serial", 4);
    tree.Usb("ttyUSB0", "cp210x", kCp2102, kByIdName);
    testing_support::WriteFile(tree.ini(), "[setup]\r\ncommport=1\r\nconnect=usb\r\n");
    config::ChangeSettings([&](config::Settings& s) { s.inipath = tree.ini(); });
    config::LoadSettings();
    serial::PortTable table;
    ASSERT_EQ(serial::enumerate_ports(table, FileOptions(tree.ini()), nullptr), 2);
    shell::ConnectDialog dialog(table);
    if (searched) {
      config::ChangeSettings([](config::Settings& s) { s.commport = 2; });
      dialog.PortsSearched(table);
    } else {
      dialog.port_text = dialog.ports[1];
      EXPECT_EQ(dialog.Ok(nullptr), 1);
    }
    EXPECT_EQ(Key(tree.ini(), "setup", "commport"), "2");
    EXPECT_EQ(Key(tree.ini(), "ports", "com02"), tree.by_id(kByIdName));
    serial::LineOptions line;
    line.ports = config::ReadPortMap(tree.ini());
    EXPECT_EQ(serial::PortDevicePath(2, line), tree.by_id(kByIdName));
  }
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
  const char* mapped;  // the [ports] key that names the bridge's by-id link beforehand
  std::map<std::string, std::string> setup;  // the keys written besides those already there
  const char* entry;  // the [ports] key of the bridge's link afterwards; "" for none
  int commport;
  int connect;
};

TEST(FirstRunPortSearch, WritesWhatTheConnectDialogWritesOnOk) {
  const std::vector<FirstRunCase> cases = {
      {"no file, a bridge: a USB line on the bridge's port", "", true, "",
       {{"connect", "usb"},
        {"baudrate", "57600"},
        {"commport", "2"},
        {"interchardelay", "125"},
        {"altreadport", "no"},
        {"smallblock", "no"},
        {"savexmit", "0"}},
       "com02", 2, config::kConnectUsb},
      {"no file, no bridge: the default IRDA line on COM1", "", false, "",
       {{"connect", "irda"},
        {"baudrate", "57600"},
        {"commport", "1"},
        {"interchardelay", "125"},
        {"altreadport", "no"},
        {"smallblock", "no"},
        {"savexmit", "0"}},
       "", 1, config::kConnectIrda},
      {"a file without commport keeps its values; a rate off the dialog's list becomes 1200",
       "[setup]\r\nconnect=direct\r\nbaudrate=14400\r\ninterchardelay=250\r\n"
       "smallblock=yes\r\nsavexmit=1\r\n",
       true, "",
       {{"connect", "direct"},
        {"baudrate", "1200"},
        {"commport", "2"},
        {"interchardelay", "250"},
        {"altreadport", "no"},
        {"smallblock", "yes"},
        {"savexmit", "1"}},
       "com02", 2, config::kConnectDirect},
      {"the file's map numbers the bridge: its entry stays the only one", "", true, "com04",
       {{"connect", "usb"},
        {"baudrate", "57600"},
        {"commport", "4"},
        {"interchardelay", "125"},
        {"altreadport", "no"},
        {"smallblock", "no"},
        {"savexmit", "0"}},
       "com04", 4, config::kConnectUsb},
  };
  for (const FirstRunCase& c : cases) {
    SCOPED_TRACE(c.what);
    // A first start comes with a fresh record: savexmit and createdatabin would otherwise
    // keep an earlier case's values, as the loader leaves them when their keys are absent.
    config::ChangeSettings([](config::Settings& s) { s = config::Settings(); });
    SysfsTree tree;
    tree.Uart(0, "serial", 4);
    if (c.bridge) tree.Usb("ttyUSB0", "cp210x", kCp2102, kByIdName);
    if (!c.ini_before.empty()) testing_support::WriteFile(tree.ini(), c.ini_before);
    if (*c.mapped) {
      ASSERT_EQ(config::WriteIniKey(tree.ini(), "ports", c.mapped, tree.by_id(kByIdName)), 0);
    }

    EXPECT_EQ(shell::FirstRunPortSearch(tree.ini()), 7);
    auto keys = IniKeys(tree.ini());
    EXPECT_EQ(keys.size(), *c.entry ? 2u : 1u);
    EXPECT_EQ(keys["setup"], c.setup);
    const std::map<std::string, std::string> ports =
        *c.entry ? std::map<std::string, std::string>{{c.entry, tree.by_id(kByIdName)}}
                 : std::map<std::string, std::string>{};
    EXPECT_EQ(keys["ports"], ports);
    const config::Settings s = config::CurrentSettings();
    EXPECT_EQ(s.commport, c.commport);
    EXPECT_EQ(s.connect, c.connect);
    EXPECT_EQ(s.inipath, tree.ini());
  }
}

}  // namespace

namespace {

using testing_support::TempDir;

// The Connect dialog on the shared settings of a main INI file in a fresh directory.
class ConnectDialogTest : public ::testing::Test {
 protected:
  void Load(const std::string& ini_text) {
    ini_ = dir_.path() + "/dockrun.ini";
    if (!ini_text.empty()) testing_support::WriteFile(ini_, ini_text);
    config::ChangeSettings([&](config::Settings& s) { s.inipath = ini_; });
    config::LoadSettings();
  }
  TempDir dir_;
  std::string ini_;
  serial::PortTable table_;
};

TEST_F(ConnectDialogTest, RateOutsideTheListOpensAs1200AndOkWritesIt) {
  Load("[setup]\r\ncommport=2\r\nbaudrate=14400\r\nconnect=direct\r\n");
  shell::ConnectDialog d(table_);
  EXPECT_EQ(d.baud, 1200);
  EXPECT_EQ(d.ports.size(), 16u);
  EXPECT_EQ(d.port_text, "COM2");
  EXPECT_EQ(d.Ok(nullptr), 1);
  EXPECT_EQ(Key(ini_, "setup", "baudrate"), "1200");
  EXPECT_EQ(Key(ini_, "setup", "altreadport"), "<absent>") << "unchanged keys stay as they are";
  // Opened again, nothing changed: nothing is saved.
  shell::ConnectDialog again(table_);
  EXPECT_EQ(again.Ok(nullptr), 0);
}

TEST_F(ConnectDialogTest, FirstRunWritesEveryKey) {
  Load("");
  shell::ConnectDialog d(table_);
  EXPECT_NE(d.Ok(nullptr), 0);
  const std::pair<const char*, const char*> written[] = {
      {"connect", "irda"},      {"baudrate", "57600"},  {"commport", "1"},
      {"interchardelay", "125"}, {"altreadport", "no"}, {"smallblock", "no"},
      {"savexmit", "0"}};
  for (const auto& [key, value] : written) EXPECT_EQ(Key(ini_, "setup", key), value) << key;
  // These two are written only when they change.
  EXPECT_EQ(Key(ini_, "setup", "createdatabin"), "<absent>");
  EXPECT_EQ(Key(ini_, "setup", "logfile"), "<absent>");

  // A new file counts as saved even when no key could be written (its directory is gone).
  ini_ = dir_.path() + "/gone/dockrun.ini";
  config::ChangeSettings([&](config::Settings& s) { s.inipath = ini_; });
  shell::ConnectDialog unwritable(table_);
  EXPECT_NE(unwritable.Ok(nullptr), 0);
  EXPECT_FALSE(testing_support::Exists(ini_));
}

TEST_F(ConnectDialogTest, PortFieldAndSearch) {
  Load("[setup]\r\ncommport=1\r\nconnect=direct\r\n");
  table_.name[12] = "COM12 (CP2102 USB to UART Bridge Controller)";
  shell::ConnectDialog d(table_);
  d.port_text = d.ports[11];
  EXPECT_EQ(d.Ok(nullptr), 1);
  EXPECT_EQ(config::CurrentSettings().commport, 12);
  EXPECT_EQ(Key(ini_, "setup", "commport"), "12");
  // A search fills the list again: sixteen entries after each, never more.
  shell::ConnectDialog e(table_);
  e.PortsSearched(table_);
  e.PortsSearched(table_);
  EXPECT_EQ(e.ports.size(), 16u);
  EXPECT_EQ(e.port_text, "COM12 (CP2102 USB to UART Bridge Controller)");
  EXPECT_EQ(e.Ok(nullptr), 1) << "a search counts as saved";
}

TEST_F(ConnectDialogTest, BurstSettingsSavedThroughExtendedCount) {
  Load("[setup]\r\ncommport=1\r\nconnect=burst\r\n");
  shell::ConnectDialog d(table_);
  EXPECT_TRUE(d.ExtendedEnabled());
  d.BurstConfigSaved();
  EXPECT_EQ(d.Ok(nullptr), 1);
  shell::ConnectDialog e(table_);
  e.connection = static_cast<int>(shell::Connection::kUsb);
  EXPECT_FALSE(e.ExtendedEnabled());
}

}  // namespace
