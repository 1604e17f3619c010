// The real program, started headless in a fresh home directory.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>

#include "support/process.h"
#include "support/temp_dir.h"

using namespace std::chrono_literals;
using testing_support::Child;
using testing_support::DockrunBinary;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

TEST(Program, StartsWithDefaultsAndEndsOnSignals) {
  for (int sig : {SIGTERM, SIGINT}) {
    TempDir home;
    Child child({DockrunBinary(), "--headless", "--home=" + home.path()});
    ASSERT_TRUE(child.WaitForOutput("CONNECT:  IRDA\n", 10s)) << child.output();
    child.Signal(sig);
    EXPECT_EQ(child.Wait(10s), 0);
    const std::string& out = child.output();
    EXPECT_EQ(out.rfind("dockrun V5.05", 0), 0u) << out;
    EXPECT_NE(out.find("No usable settings in " + home / "dockrun.ini"), std::string::npos);
    EXPECT_NE(out.find("CFG File: " + home / "dockrun.ini"), std::string::npos);
    EXPECT_NE(out.find("COMPORT:  1  BAUDRATE: 57600  CONNECT:  IRDA"), std::string::npos);
    EXPECT_NE(out.find("\nEnding[C]..\n"), std::string::npos);
  }
}

TEST(Program, ReadsTheNamedIniFileAndWritesItsLog) {
  TempDir home;
  WriteFile(home / "line2.ini",
            "[setup]\r\ncommport=3\r\nbaudrate=115200\r\nconnect=usb\r\nlogfile=append\r\n");
  Child child({DockrunBinary(), "--headless", "--home=" + home.path(), "-Iline2.ini", "-V"});
  ASSERT_TRUE(child.WaitForOutput("USB VCOM\n", 10s)) << child.output();
  child.Signal(SIGTERM);
  EXPECT_EQ(child.Wait(10s), 0);
  EXPECT_NE(child.output().find("COMPORT:  3  BAUDRATE: 115200  CONNECT:  USB VCOM"),
            std::string::npos);
  EXPECT_EQ(child.output().find("No usable settings"), std::string::npos);
  std::string log = ReadFile(home / "dockrun.log");
  EXPECT_NE(log.find("][CFG File: " + home / "line2.ini" + "]\r\n"), std::string::npos) << log;
}

TEST(Program, RejectsBadOptions) {
  TempDir home;
  Child unknown({DockrunBinary(), "--headles"});
  EXPECT_EQ(unknown.Wait(10s), 2);
  Child no_home({DockrunBinary(), "--headless", "--home=" + home / "absent"});
  EXPECT_EQ(no_home.Wait(10s), 2);
  Child help({DockrunBinary(), "--help"});
  EXPECT_EQ(help.Wait(10s), 0);
  EXPECT_NE(help.output().find("--home=DIR"), std::string::npos);
}

}  // namespace
