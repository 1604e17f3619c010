#include "config/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "config/log.h"
#include "config/startup.h"
#include "ui/memory_window.h"
#include "support/temp_dir.h"

using namespace config;
using testing_support::Exists;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::SetMainWindow(&window_);
    Startup().home = dir_.path();
    Startup().line_number = 0;
    Startup().debug_level = 1;
    // The reset comes first because it would also clear inipath. Without it, values such as
    // savexmit would leak in from the previous test in the same process.
    ChangeSettings([this](Settings& s) {
      s = Settings{};
      s.inipath = dir_ / "dockrun.ini";
    });
  }
  void TearDown() override {
    ui::SetMainWindow(nullptr);
    SetLogFile("", kLogOff);
  }
  Settings Load(const std::string& setup_lines) {
    // The whole file is replaced, and the text follows directly after "[setup]". A caller can
    // therefore append further sections, as the [access] test does.
    WriteFile(dir_ / "dockrun.ini", "[setup]\r\n" + setup_lines);
    return LoadSettings();
  }

  TempDir dir_;
  ui::MemoryWindow window_;
};

TEST_F(SettingsTest, DefaultsWithoutFile) {
  Settings s = LoadSettings();
  EXPECT_EQ(s.connect, kConnectIrda);
  EXPECT_EQ(s.modemline, 0);
  EXPECT_EQ(s.commport, 1);
  EXPECT_EQ(s.baudrate, 57600);
  EXPECT_EQ(s.interchardelay, 125);
  EXPECT_EQ(s.logfile, kLogOff);
  // The path is filled in even while logging is off, and the file is not created.
  EXPECT_EQ(s.logpath, dir_ / "dockrun.log");
  EXPECT_EQ(ConnectLabel(s), "CONNECT:  IRDA");
  EXPECT_EQ(window_.ListCount(), 0) << "loading shows nothing; the worker does";
  EXPECT_FALSE(Exists(dir_ / "dockrun.log"));
}

struct ConnectCase {
  const char* value;
  int type;
  int modemline;
  const char* label;
};

void PrintTo(const ConnectCase& c, std::ostream* os) { *os << "connect=" << c.value; }

// Uses WithParamInterface because TestWithParam would bring in ::testing::Test a second time, next
// to the one from SettingsTest.
class ConnectTypes : public SettingsTest, public ::testing::WithParamInterface<ConnectCase> {};

TEST_P(ConnectTypes, TypeFlagAndLabel) {
  const ConnectCase& c = GetParam();
  Settings s = Load(std::string("connect=") + c.value + "\r\n");
  EXPECT_EQ(s.connect, c.type);
  EXPECT_EQ(s.modemline, c.modemline);
  EXPECT_EQ(ConnectLabel(s), c.label);
}

// Direct and modem share type 0 and differ only in modemline and label. "directx" still counts as
// direct, while an unknown word such as "serial" and an empty value both fall back to IRDA.
INSTANTIATE_TEST_SUITE_P(Cases, ConnectTypes,
                         ::testing::Values(ConnectCase{"USB", 2, 0, "CONNECT:  USB VCOM"},
                                           ConnectCase{"directx", 0, 0, "CONNECT:  DIRECT"},
                                           ConnectCase{"Modem", 0, 1, "CONNECT:  MODEM"},
                                           ConnectCase{"serial", 1, 0, "CONNECT:  IRDA"},
                                           ConnectCase{"irda", 1, 0, "CONNECT:  IRDA"},
                                           ConnectCase{"BURST", 4, 0, "CONNECT:  BURST"},
                                           ConnectCase{"", 1, 0, "CONNECT:  IRDA"}));

TEST_F(SettingsTest, FlagsNumbersAndTexts) {
  Settings s = Load(
      "progressbar=yesplease\r\naltreadport=Yes\r\nsmallblock=y\r\ncommport=abc\r\n"
      "baudrate= 9600x\r\ninterchardelay=-5\r\nhost=" +
      std::string(64, 'h') + "\r\nuser=" + std::string(63, 'u') +
      "\r\npassword=pw ; secret\r\nipport=8080\r\n");
  // "yesplease" and "Yes" set a flag, but "y" is too short to count. Numbers are read as far as
  // they go: " 9600x" gives 9600 and "abc" gives 0, not the default port 1. A negative delay is
  // kept as it is. The 64-character host is dropped entirely, while 63 characters of user fit.
  EXPECT_EQ(s.progressbar, 1);
  EXPECT_EQ(s.altreadport, 1);
  EXPECT_EQ(s.smallblock, 0);
  EXPECT_EQ(s.commport, 0);
  EXPECT_EQ(s.baudrate, 9600);
  EXPECT_EQ(s.interchardelay, -5);
  EXPECT_EQ(s.host, "");
  EXPECT_EQ(s.user, std::string(63, 'u'));
  EXPECT_EQ(s.password, "pw");
  EXPECT_EQ(s.ipport, "8080");
}

// TLS is off for every kind unless its key says yes; a pin in its colon form fits whole.
TEST_F(SettingsTest, TlsKeys) {
  Settings s = Load("");
  EXPECT_EQ(s.ftptls + s.webtls + s.iptls, 0);
  EXPECT_EQ(s.tlscafile, "");
  EXPECT_EQ(s.tlspin, "");
  std::string pin = "sha256:";
  for (int i = 0; i < 32; ++i) pin += std::string(i ? ":" : "") + "AB";
  s = Load("ftptls=yes\r\nwebtls=Yes\r\niptls=no\r\ntlscafile=/etc/site/ca.pem\r\ntlspin=" +
           pin + "\r\n");
  EXPECT_EQ(s.ftptls, 1);
  EXPECT_EQ(s.webtls, 1);
  EXPECT_EQ(s.iptls, 0);
  EXPECT_EQ(s.tlscafile, "/etc/site/ca.pem");
  EXPECT_EQ(s.tlspin, pin);
}

TEST_F(SettingsTest, DirectoriesEndInSlashAndReadWindowsNames) {
  Settings s = Load("workdir=C:\\data\r\ndatabindir=/srv/bin/\r\nlandir=\\\\lan\\share\r\n");
  // The drive is removed, backslashes are turned and a final slash is added only where none is
  // present. An empty setting stays empty, since a slash there would name the root directory.
  EXPECT_EQ(s.workdir, "/data/");
  EXPECT_EQ(s.databindir, "/srv/bin/");
  EXPECT_EQ(s.landir, "//lan/share/");
  s = Load("workdir=C:\\data\\\r\n");
  EXPECT_EQ(s.workdir, "/data/");
  EXPECT_EQ(Load("").workdir, "");
}

TEST_F(SettingsTest, SavexmitAndCreatedatabinKeepTheirValueWhenAbsent) {
  Settings s = Load("savexmit=1\r\ncreatedatabin=1\r\n");
  EXPECT_EQ(s.savexmit, 1);
  EXPECT_EQ(s.createdatabin, 1);
  // Neither key is in this file, so both keep the 1 from the load before; only an explicit
  // savexmit=0 clears it.
  s = Load("commport=2\r\n");
  EXPECT_EQ(s.savexmit, 1);
  EXPECT_EQ(s.createdatabin, 1);
  s = Load("savexmit=0\r\n");
  EXPECT_EQ(s.savexmit, 0);
}

TEST_F(SettingsTest, ModemStringsOnlyOnModemLines) {
  WriteFile(dir_ / "dockrun.ini",
            "[setup]\r\nconnect=irda\r\n[modem init]\r\ninit1=AT&F\r\ninit2=" +
                std::string(64, 'x') + "\r\n");
  // The commands are in the file but the connection is IRDA, so [modem init] has no effect; the
  // same section counts once connect is modem.
  Settings s = LoadSettings();
  EXPECT_EQ(s.init1, "");
  WriteFile(dir_ / "dockrun.ini",
            "[setup]\r\nconnect=modem\r\n[modem init]\r\ninit1=AT&F\r\ninit2=" +
                std::string(64, 'x') + "\r\n");
  s = LoadSettings();
  EXPECT_EQ(s.init1, "AT&F");
  EXPECT_EQ(s.init2, "") << "an over-long command is refused, not cut";
  bool reported = false;
  for (const std::string& line : window_.ListLines())
    reported |= line.find("init2 longer than 63 characters") != std::string::npos;
  EXPECT_TRUE(reported);
}

// [access] is read at every load: without it nothing is limited; a list too long for its line
// limits more, not less.
TEST_F(SettingsTest, AccessSectionAtEachLoad) {
  ::mkdir((dir_ / "a").c_str(), 0755);
  ::mkdir((dir_ / "b").c_str(), 0755);
  const std::string d = dir_.path().substr(0, dir_.path().size() - 1);
  Settings s = Load("commport=2\r\n");
  EXPECT_FALSE(s.access.confined);
  EXPECT_TRUE(s.access.disabled.empty());
  EXPECT_FALSE(s.access.all_disabled);

  s = Load("commport=2\r\n[access]\r\nroots=" + dir_ / "a;" + dir_ / "b\r\ndisable=exec, load\r\n");
  EXPECT_TRUE(s.access.confined);
  EXPECT_EQ(fs::RootsText(s.access), d + "/a;" + d + "/b") << "\";\" is no comment here";
  EXPECT_EQ(fs::DisabledText(s.access), "EXEC,LOAD");
  EXPECT_EQ(CurrentSettings().access.roots.size(), 2u) << "the shared record has it too";

  s = Load("[access]\r\nroots=" + dir_ / "a;" + std::string(260, 'x') + "\r\ndisable=" +
           std::string(300, 'E') + "\r\n");
  EXPECT_TRUE(s.access.confined);
  EXPECT_TRUE(s.access.roots.empty()) << "a cut list is no list";
  EXPECT_TRUE(s.access.all_disabled);
  int reported = 0;
  for (const std::string& line : window_.ListLines())
    reported += line.find("roots longer than one line: no path is allowed") != std::string::npos ||
                line.find("disable longer than one line: every verb is refused") !=
                    std::string::npos;
  EXPECT_EQ(reported, 2);

  s = Load("commport=2\r\n");
  EXPECT_FALSE(s.access.confined) << "a restart without the section lifts the limits";
  EXPECT_FALSE(s.access.all_disabled);
}

// The numbers in mode are 0 for off, 1 for append and 2 for create.
struct LogPathCase {
  const char* name;
  const char* logfile;
  std::string logdir;  // relative to the test directory; "" for none
  int line_number;
  int mode;
  std::string path;  // relative to the test directory
};

void PrintTo(const LogPathCase& c, std::ostream* os) { *os << c.name; }

class LogPaths : public SettingsTest, public ::testing::WithParamInterface<LogPathCase> {};

TEST_P(LogPaths, ModeAndPath) {
  const LogPathCase& c = GetParam();
  // The line number becomes part of the log file's name, so it must be set before the load.
  Startup().line_number = c.line_number;
  std::string lines = std::string("logfile=") + c.logfile + "\r\n";
  if (!c.logdir.empty()) lines += "logdir=" + (dir_ / c.logdir) + "\r\n";
  Settings s = Load(lines);
  EXPECT_EQ(s.logfile, c.mode);
  EXPECT_EQ(s.logpath, dir_ / c.path);
  // The log must have received the same mode and path as the returned settings, which shows that
  // loading passes them on.
  EXPECT_EQ(LogMode(), c.mode);
  EXPECT_EQ(LogPath(), dir_ / c.path);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LogPaths,
    ::testing::Values(LogPathCase{"append_home", "append", "", 0, 1, "dockrun.log"},
                      LogPathCase{"create_dir_line3", "CREATE", "logs", 3, 2, "logs/dockrun3.log"},
                      LogPathCase{"dir_with_slash", "APPEND", "logs/", 0, 1, "logs/dockrun.log"},
                      LogPathCase{"line_home", "append", "", 1, 1, "dockrun1.log"},
                      LogPathCase{"off_ignores_dir", "OFF", "logs", 3, 0, "dockrun.log"},
                      LogPathCase{"unknown_is_off", "appen", "", 0, 0, "dockrun.log"}),
    [](const ::testing::TestParamInfo<LogPathCase>& info) { return std::string(info.param.name); });

TEST_F(SettingsTest, CreateModeStartsANewLogAtEachLoad) {
  WriteFile(dir_ / "dockrun.log", "old lines\r\n");
  Load("logfile=append\r\n");
  EXPECT_TRUE(Exists(dir_ / "dockrun.log"));
  Load("logfile=create\r\n");
  // Create mode removes the old file during the load. It stays absent because nothing has been
  // logged since.
  EXPECT_FALSE(Exists(dir_ / "dockrun.log"));
}

}  // namespace
