#include "shell/info_text.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace {

config::Settings Base() {
  config::Settings s;
  s.commport = 3;
  s.baudrate = 115200;
  s.interchardelay = 125;
  s.inipath = "/var/lib/dockrun/line1/dockrun.ini";
  s.workdir = "/srv/work/";
  return s;
}

TEST(InfoText, ListsTheSettingsInForce) {
  config::Settings s = Base();
  s.connect = config::kConnectUsb;
  s.smallblock = 1;
  s.landir = "/mnt/lan/";
  // The 2 gives Debug = ON and the 1 selects Append; the archive path is the log's with .log
  // turned into .arc.
  EXPECT_EQ(shell::InfoText(s, "/opt/dockrun/", 2, 1, "/var/log/dockrun.log"),
            "Comport = 3\r\nBaud    = 115200\r\nInterchardelay = 125\r\n"
            "Connect  = USB VCOM\r\nSmall Block = ON\r\nDebug = ON\r\n"
            "Path = /opt/dockrun/\r\nConfig File = /var/lib/dockrun/line1/dockrun.ini\r\n"
            "Working Dir = /srv/work/\r\nLan Dir = /mnt/lan/\r\n"
            "Append LogFile = /var/log/dockrun.log\r\nLog Arcive = /var/log/dockrun.arc\r\n");
}

TEST(InfoText, ModemLineShowsOnlyItsInitStringsAndNoLogWithoutALog) {
  config::Settings s = Base();
  // The modem flag wins over connect, so the Direct set next must not show.
  s.modemline = 1;
  s.connect = config::kConnectDirect;
  s.init2 = "ATS0=1";
  const std::string t = shell::InfoText(s, "/opt/dockrun/", 1, 0, "/var/log/dockrun.log");
  // Searching for adjoining lines as one string also proves that nothing stands between them.
  EXPECT_NE(t.find("Interchardelay = 125\r\nConnect  = Modem\r\nModem Init Str2 = ATS0=1\r\n"
                   "Debug = OFF\r\n"),
            std::string::npos)
      << t;
  EXPECT_EQ(t.find("Direct"), std::string::npos);
  EXPECT_EQ(t.find("LogFile"), std::string::npos);
  EXPECT_EQ(t.find("Log Arcive"), std::string::npos);
}

TEST(InfoText, ConnectTypes) {
  // A connect value outside the named types, here 7, is shown as Direct.
  const struct {
    int connect;
    const char* line;
  } cases[] = {{config::kConnectBurst, "Connect  = BURST\r\n"},
               {config::kConnectIrda, "Connect  = IRDA\r\n"},
               {config::kConnectDirect, "Connect  = Direct\r\n"},
               {7, "Connect  = Direct\r\n"}};
  for (const auto& c : cases) {
    config::Settings s = Base();
    s.connect = c.connect;
    EXPECT_NE(shell::InfoText(s, "/h/", 1, 2, "/l/x.log").find(c.line), std::string::npos)
        << c.connect;
  }
  config::Settings s = Base();
  EXPECT_NE(shell::InfoText(s, "/h/", 1, 2, "/l/x.log").find("Create LogFile = /l/x.log\r\n"),
            std::string::npos);
}

// TLS: a line for each kind that has it on, and what the certificates are checked against;
// nothing of it while every kind is plain.
TEST(InfoText, TlsOfEachKind) {
  const struct {
    int ftp, web, ip;
    const char* cafile;
    const char* pin;
    const char* lines;
  } cases[] = {
      {0, 0, 0, "/ca.pem", "sha256:AB", ""},
      {1, 0, 0, "", "", "FTP TLS = ON\r\nTLS Check = System Store\r\n"},
      {0, 1, 1, "/ca.pem", "", "WEB TLS = ON\r\nIP TLS = ON\r\nTLS Check = CA File /ca.pem\r\n"},
      {1, 1, 1, "/ca.pem", "sha256:AB",
       "FTP TLS = ON\r\nWEB TLS = ON\r\nIP TLS = ON\r\nTLS Check = Pin sha256:AB\r\n"},
  };
  for (const auto& c : cases) {
    config::Settings s = Base();
    s.ftptls = c.ftp;
    s.webtls = c.web;
    s.iptls = c.ip;
    s.tlscafile = c.cafile;
    s.tlspin = c.pin;
    const std::string t = shell::InfoText(s, "/h/", 1, 2, "/l/x.log");
    const std::string plain = shell::InfoText(Base(), "/h/", 1, 2, "/l/x.log");
    // The TLS lines come after the switches, before the debug line.
    const size_t at = plain.find("Debug = ");
    EXPECT_EQ(t, plain.substr(0, at) + c.lines + plain.substr(at)) << c.lines;
  }
}

}  // namespace

namespace {

// commdevice, network or local, is the device of every port and is shown in place of the
// number; without it the number is shown, also where [ports] leads it to a local device.
TEST(InfoText, CommdeviceShowsItsDevice) {
  testing_support::TempDir dir;
  const struct {
    const char* ini;
    const char* line;
  } cases[] = {
      {"[setup]\r\ncommdevice=rfc2217://[::1]:7000\r\n", "Comport = rfc2217://[::1]:7000\r\n"},
      {"[setup]\r\ncommdevice=tcp://cradle:7000\r\n", "Comport = tcp://cradle:7000\r\n"},
      {"[setup]\r\ncommdevice=/dev/ttyUSB1\r\n", "Comport = /dev/ttyUSB1\r\n"},
      {"[setup]\r\ncommdevice=C:\\dev\\ttyACM0\r\n", "Comport = /dev/ttyACM0\r\n"},
      {"[setup]\r\ncommdevice=\r\n[ports]\r\ncom03=/dev/ttyUSB0\r\n", "Comport = 3\r\n"},
      {"[ports]\r\ncom03=tcp://cradle:7001\r\n", "Comport = tcp://cradle:7001\r\n"}};
  for (const auto& c : cases) {
    config::Settings s = Base();
    s.inipath = dir / "dockrun.ini";
    testing_support::WriteFile(s.inipath, c.ini);
    EXPECT_NE(shell::InfoText(s, "/h/", 1, 2, "/l/x.log").find(c.line), std::string::npos)
        << c.ini;
  }
}

}  // namespace

namespace {

// The resend queue of burst receive is listed after the connect line, from burst.ini in the
// working directory (the home directory when none is set), and only for a burst line.
TEST(InfoText, BurstResendFromBurstIni) {
  const struct {
    int connect;
    bool workdir;  // burst.ini in workdir, else in the home directory with workdir empty
    const char* resend;
    bool listed;
  } cases[] = {{config::kConnectBurst, true, "yes", true},
               {config::kConnectBurst, false, "yes", true},
               {config::kConnectBurst, true, "no", false},
               {config::kConnectDirect, true, "yes", false}};
  for (const auto& c : cases) {
    testing_support::TempDir dir;
    testing_support::WriteFile(dir / "burst.ini",
                               std::string("[setup]\r\nresend=") + c.resend + "\r\n");
    config::Settings s = Base();
    s.connect = c.connect;
    s.workdir = c.workdir ? dir.path() : "";
    s.inipath = dir / "dockrun.ini";
    const std::string t = shell::InfoText(s, dir.path(), 1, 0, "");
    EXPECT_EQ(t.find("Connect  = BURST\r\nBurst Resend = ON\r\n") != std::string::npos, c.listed)
        << c.connect << " " << c.workdir << " " << c.resend << "\n" << t;
    EXPECT_EQ(t.find("Resend") != std::string::npos, c.listed) << t;
  }
}

}  // namespace
