#include "shell/burst_config_dialog.h"

#include <gtest/gtest.h>

#include "config/ini.h"
#include "support/temp_dir.h"

using testing_support::Exists;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

class BurstConfig : public ::testing::Test {
 protected:
  void SetUp() override {
    s_.workdir = dir_.path() + "/";
    s_.inipath = dir_.path() + "/dockrun.ini";
    s_.ipport = "80";
    WriteFile(s_.inipath, "[setup]\r\nipport=80\r\n");
  }
  TempDir dir_;
  config::Settings s_;
};

TEST_F(BurstConfig, DestinationDecidesWhatIsEnabled) {
  shell::BurstConfigDialog d(s_);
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

TEST_F(BurstConfig, SaveWritesOnlyWhatChanged) {
  {
    shell::BurstConfigDialog d(s_);
    EXPECT_EQ(d.Save(), 0) << "nothing changed";
    EXPECT_FALSE(Exists(s_.workdir + "burst.ini"));
  }
  {
    shell::BurstConfigDialog d(s_);
    EXPECT_EQ(d.port, "80");
    d.port = "81";
    EXPECT_EQ(d.Save(), 1);
    EXPECT_FALSE(Exists(s_.workdir + "burst.ini")) << "the port goes to the main INI file";
    EXPECT_EQ(s_.ipport, "81");
    std::string port;
    EXPECT_EQ(config::ReadIniKey(s_.inipath, "setup", "ipport", port, "", 64), 0);
    EXPECT_EQ(port, "81");
  }
  shell::BurstConfigDialog d(s_);
  d.parity = 2;
  d.destination = 1;
  d.filterstxetx = false;
  d.tank = std::string(70, 't');  // the field takes 60 characters
  EXPECT_EQ(d.Save(), 1);
  const burst::BurstSettings b = burst::LoadBurstSettings(s_.workdir, s_.inipath);
  EXPECT_EQ(b.parity, 2);
  EXPECT_EQ(b.destination, 1);
  EXPECT_EQ(b.filterstxetx, 0);
  EXPECT_EQ(b.databits, 8);
  EXPECT_EQ(b.iptank, std::string(60, 't'));
  EXPECT_EQ(ReadFile(s_.workdir + "burst.ini").find("databits"), std::string::npos)
      << "unchanged keys are not written";
}

}  // namespace
