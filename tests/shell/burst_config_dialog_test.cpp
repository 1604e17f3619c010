#include "shell/burst_config_dialog.h"

#include <gtest/gtest.h>

#include "config/ini.h"
#include "config/log.h"
#include "config/startup.h"
#include "support/temp_dir.h"
#include "ui/memory_window.h"

using testing_support::Exists;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

// The dialog opened as the Connect dialog opens it: over the settings as the main settings
// load left them from the INI files written here.
class BurstConfig : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::SetMainWindow(&window_);
    config::Startup().home = dir_.path();
    config::Startup().line_number = 0;
    workdir_ = dir_.path() + "/";
    inipath_ = workdir_ + "dockrun.ini";
  }
  void TearDown() override {
    ui::SetMainWindow(nullptr);
    config::SetLogFile("", config::kLogOff);
  }
  // The main INI file's [setup] lines (workdir added) and, when given, burst.ini's.
  config::Settings Load(const std::string& setup, const std::string& burst_ini = "") {
    WriteFile(inipath_, "[setup]\r\nworkdir=" + workdir_ + "\r\n" + setup);
    if (!burst_ini.empty()) WriteFile(workdir_ + "burst.ini", "[setup]\r\n" + burst_ini);
    config::ChangeSettings([this](config::Settings& s) {
      s = config::Settings{};
      s.inipath = inipath_;
    });
    return config::LoadSettings();
  }
  std::string BurstIni() const {
    return Exists(workdir_ + "burst.ini") ? ReadFile(workdir_ + "burst.ini") : "";
  }

  TempDir dir_;
  ui::MemoryWindow window_;
  std::string workdir_, inipath_;
};

TEST_F(BurstConfig, DestinationDecidesWhatIsEnabled) {
  config::Settings s = Load("");
  shell::BurstConfigDialog d(s);
  EXPECT_EQ(d.destination, 0);
  EXPECT_FALSE(d.ServerFieldsEnabled());
  EXPECT_FALSE(d.AppendFieldsEnabled());
  d.destination = 2;
  EXPECT_TRUE(d.ServerFieldsEnabled());
  EXPECT_FALSE(d.AppendFieldsEnabled());
  d.destination = 1;
  EXPECT_FALSE(d.ServerFieldsEnabled());
  EXPECT_TRUE(d.AppendFieldsEnabled());
}

// Save with nothing touched writes nothing and ends with 0, whatever the files hold: an
// iptank the main load does not keep, an ipport the burst load reads as 80, values in
// burst.ini that no radio button stands for.
TEST_F(BurstConfig, AnUntouchedSaveWritesNothing) {
  struct Case {
    const char* setup;
    const char* burst_ini;
  } cases[] = {
      {"iptank=all.dat\r\n", ""},
      {"ipport=80\r\niptank=all.dat\r\niphost=10.0.0.1\r\n", ""},
      {"", "parity=3\r\ndatabits=9\r\nstopbits=0\r\ndestination=5\r\n"},
      {"ipport=8080\r\n", "parity=1\r\ndatabits=7\r\nstopbits=2\r\ndestination=2\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.setup) + "|" + c.burst_ini);
    config::Settings s = Load(c.setup, c.burst_ini);
    const std::string main_before = ReadFile(inipath_), burst_before = BurstIni();
    shell::BurstConfigDialog d(s);
    EXPECT_EQ(d.Save(), 0);
    EXPECT_EQ(ReadFile(inipath_), main_before);
    EXPECT_EQ(BurstIni(), burst_before);
  }
  config::Settings s = Load("", "parity=3\r\ndatabits=9\r\nstopbits=0\r\n");
  shell::BurstConfigDialog d(s);
  EXPECT_EQ(d.parity, -1) << "no button is checked for parity 3";
  EXPECT_EQ(d.databits, -1);
  EXPECT_EQ(d.stopbits, -1);
}

TEST_F(BurstConfig, APortChangeWritesThatKeyAlone) {
  config::Settings s = Load("iptank=all.dat\r\n");
  shell::BurstConfigDialog d(s);
  EXPECT_EQ(d.port, "80") << "an empty ipport opens as 80";
  EXPECT_EQ(d.tank, "all.dat");
  d.port = "81";
  EXPECT_EQ(d.Save(), 1);
  EXPECT_FALSE(Exists(workdir_ + "burst.ini")) << "the port goes to the main INI file";
  EXPECT_EQ(s.ipport, "81");
  EXPECT_EQ(ReadFile(inipath_),
            "[setup]\r\nworkdir=" + workdir_ + "\r\niptank=all.dat\r\nipport=81\r\n");
}

TEST_F(BurstConfig, SaveWritesTheChangedChoicesToBurstIni) {
  config::Settings s = Load("");
  shell::BurstConfigDialog d(s);
  d.parity = 2;
  d.destination = 1;
  d.filterstxetx = false;
  d.tank = std::string(70, 't');  // the field takes 60 characters
  EXPECT_EQ(d.Save(), 1);
  const burst::BurstSettings b = burst::LoadBurstSettings(workdir_, inipath_);
  EXPECT_EQ(b.parity, 2);
  EXPECT_EQ(b.destination, 1);
  EXPECT_EQ(b.filterstxetx, 0);
  EXPECT_EQ(b.databits, 8);
  EXPECT_EQ(b.iptank, std::string(60, 't'));
  EXPECT_EQ(BurstIni().find("databits"), std::string::npos) << "unchanged keys are not written";
}

}  // namespace
