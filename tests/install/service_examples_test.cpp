// The service files agree with each other and with the program: the unit's home is its state
// directory, the udev rule's link is the device the example INI file names and the instance
// it starts is one of this unit, the options file sets the variable the unit passes, and the
// example INI file is one the program takes as it is (no port search) and holds no password.
// The INI file is read with the program's own reader.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "config/ini.h"
#include "config/port_map.h"
#include "install/key_lines.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using install_tests::SectionOf;
using install_tests::ValueOf;
using install_tests::ValuesOf;
using testing_support::Child;
using testing_support::DockrunBinary;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

const std::string kDist = DOCKRUN_DIST_DIR;

std::string Unit() { return ReadFile(kDist + "/systemd/dockrun@.service.in"); }

bool AllOf(const std::string& text, bool (*ok)(char)) {
  if (text.empty()) return false;
  for (char c : text)
    if (!ok(c)) return false;
  return true;
}
bool VariableChar(char c) { return (c >= 'A' && c <= 'Z') || c == '_'; }
// An instance name as operators.md allows it: letters, digits, "-" and "_".
bool InstanceChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

// The word of text that follows marker, up to a blank or a quote.
std::string WordAfter(const std::string& text, const std::string& marker) {
  size_t at = text.find(marker);
  if (at == std::string::npos) return std::string();
  at += marker.size();
  return text.substr(at, text.find_first_of(" \t\"\n", at) - at);
}

TEST(ServiceUnit, HomeIsTheStateDirectoryAndTheWorkingDirectory) {
  const std::string unit = Unit();
  const std::string exec = ValueOf(unit, "ExecStart=");
  EXPECT_NE(exec.find(" --headless "), std::string::npos) << exec;
  const std::string home = WordAfter(exec, "--home=");
  ASSERT_FALSE(home.empty()) << exec;
  EXPECT_EQ(home, "%S/" + ValueOf(unit, "StateDirectory="));
  EXPECT_EQ(home, ValueOf(unit, "WorkingDirectory="));
  // One home a line: the path holds the instance name.
  EXPECT_NE(home.find("%i"), std::string::npos) << home;
}

TEST(ServiceUnit, OptionsComeFromTheInstanceFileAndAreEmptyWithoutIt) {
  const std::string unit = Unit();
  // "-": a missing file is no error, so a single line needs none.
  EXPECT_EQ(ValueOf(unit, "EnvironmentFile="), "-/etc/dockrun/%i.conf");
  const std::string exec = ValueOf(unit, "ExecStart=");
  const std::string line_conf = ReadFile(kDist + "/examples/line.conf");
  std::string variable;
  for (const std::string& line : ValuesOf(line_conf, "")) {
    const size_t eq = line.find('=');
    if (eq != std::string::npos && AllOf(line.substr(0, eq), VariableChar))
      variable = line.substr(0, eq);
  }
  ASSERT_FALSE(variable.empty()) << "line.conf sets no variable";
  // $NAME (not ${NAME}): systemd splits it into words, one a switch.
  EXPECT_NE(exec.find(" $" + variable), std::string::npos) << exec;
  EXPECT_NE(unit.find("\nEnvironment=" + variable + "=\n"), std::string::npos)
      << variable << " is not set empty for an instance without a file";
}

// A direct line's process ends after every call, so a burst of short calls (or a port that
// fails at once) starts it more often than systemd's default limit allows; the unit must
// not be given up on. Its core dumps would hold the passwords it read.
TEST(ServiceUnit, LineIsAlwaysStartedAgainAndDumpsNoCore) {
  const std::string unit = Unit();
  EXPECT_EQ(ValueOf(SectionOf(unit, "Unit"), "StartLimitIntervalSec="), "0");
  const std::string service = SectionOf(unit, "Service");
  EXPECT_EQ(ValueOf(service, "Restart="), "always");
  EXPECT_EQ(ValueOf(service, "LimitCORE="), "0");
}

// systemd's own reading of the unit, as the package check makes it: a key in the wrong
// section or a value it cannot parse is ignored with a warning, and verify still exits 0, so
// any word it says fails. The unit is made as the install makes it, naming the built program.
TEST(ServiceUnit, SystemdVerifyHasNothingToSay) {
  Child which({"/bin/sh", "-c", "command -v systemd-analyze"});
  if (which.Wait(20s) != 0) GTEST_SKIP() << "no systemd-analyze here";
  std::string made = Unit();
  const std::string program = DockrunBinary();
  for (auto [placeholder, value] :
       {std::pair<std::string, std::string>{"@DOCKRUN_BINDIR@", program.substr(0, program.rfind('/'))},
        {"@DOCKRUN_DOCDIR@", std::string(DOCKRUN_DIST_DIR) + "/../docs"}}) {
    for (size_t at = made.find(placeholder); at != std::string::npos; at = made.find(placeholder))
      made.replace(at, placeholder.size(), value);
  }
  ASSERT_EQ(made.find("@DOCKRUN_"), std::string::npos);
  TempDir dir;
  const std::string path = dir / "dockrun@line1.service";
  WriteFile(path, made);
  // --man=no: container images leave the manual pages out.
  Child verify({"/bin/sh", "-c", "cd / && exec systemd-analyze verify --man=no \"$0\" 2>&1", path});
  EXPECT_EQ(verify.Wait(60s), 0) << verify.output();
  EXPECT_EQ(verify.output(), "");
}

TEST(ServiceUnit, ReloadSignalsTheMainProcess) {
  EXPECT_EQ(ValueOf(Unit(), "ExecReload="), "/bin/kill -HUP $MAINPID");
}

TEST(ServiceUnit, RunsAsTheUserThePackageCreatesInTheSerialGroup) {
  const std::string unit = Unit();
  const std::string user = ValueOf(unit, "User=");
  ASSERT_FALSE(user.empty());
  EXPECT_EQ(ValueOf(unit, "SupplementaryGroups="), "dialout");
  const std::string postinst = ReadFile(kDist + "/debian/postinst");
  EXPECT_NE(postinst.find("--system --group --home /var/lib/dockrun --no-create-home " + user + "\n"),
            std::string::npos);
  EXPECT_NE(postinst.find("adduser --quiet " + user + " dialout"), std::string::npos);
}

TEST(UdevExample, LinkIsTheDeviceOfTheExampleIniAndStartsAnInstanceOfTheUnit) {
  const std::string rule = ReadFile(kDist + "/udev/70-dockrun-cradle.rules");
  const std::string link = WordAfter(rule, "SYMLINK+=\"");
  ASSERT_FALSE(link.empty());
  const std::string wants = WordAfter(rule, "ENV{SYSTEMD_WANTS}+=\"");
  const std::string prefix = "dockrun@", suffix = ".service";
  ASSERT_GT(wants.size(), prefix.size() + suffix.size()) << wants;
  EXPECT_EQ(wants.substr(0, prefix.size()), prefix);
  EXPECT_EQ(wants.substr(wants.size() - suffix.size()), suffix);
  EXPECT_TRUE(AllOf(wants.substr(prefix.size(), wants.size() - prefix.size() - suffix.size()),
                    InstanceChar))
      << wants;
  EXPECT_NE(rule.find("TAG+=\"systemd\""), std::string::npos);

  const std::string ini = kDist + "/examples/dockrun.ini";
  EXPECT_EQ(config::ReadPortMap(ini).commdevice, "/dev/" + link);
}

TEST(IniExample, IsTakenAsItIsAndHoldsNoPassword) {
  const std::string ini = kDist + "/examples/dockrun.ini";
  std::string value;
  // With commport the program starts the line instead of searching the ports.
  ASSERT_EQ(config::ReadIniKey(ini, "setup", "commport", value, "", 256), config::kIniFound);
  EXPECT_FALSE(value.empty());
  for (const char* key : {"password", "user", "host", "ipuser"}) {
    SCOPED_TRACE(key);
    EXPECT_NE(config::ReadIniKey(ini, "setup", key, value, "", 256), config::kIniFound) << value;
  }
}

}  // namespace
