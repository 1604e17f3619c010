// Settings an operator got wrong are named in an error line with their key and value, and a
// main INI file that is there but cannot be read or written says so, instead of the program
// going on as if nothing were amiss.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/temp_dir.h"

using namespace std::chrono_literals;
using testing_support::Child;
using testing_support::DockrunBinary;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

struct Case {
  const char* name;
  // What is at <home>/dockrun.ini.
  std::function<void(const TempDir&)> make_ini;
  // Lines that must be written, in this order; {ini} stands for the INI file's path.
  std::vector<std::string> lines;
  bool needs_unprivileged = false;  // root reads every file whatever its mode
};

// A direct line on a device that is not there: the start fails at once. keys come first and
// so win over the line's own (the first of two equal keys counts).
std::function<void(const TempDir&)> DirectLine(const std::string& keys) {
  return [keys](const TempDir& home) {
    WriteFile(home / "dockrun.ini", "[setup]\r\n" + keys +
                                        "commport=1\r\nconnect=direct\r\ncommdevice=" +
                                        home / "nodevice" + "\r\n");
  };
}

std::string Expand(std::string line, const std::string& ini) {
  const size_t at = line.find("{ini}");
  if (at != std::string::npos) line.replace(at, 5, ini);
  return line;
}

TEST(OperatorErrors, AreNamedWithKeyValueAndFile) {
  const Case cases[] = {
      {"letters for a number", DirectLine("baudrate=abc\r\n"),
       {"[setup] baudrate=abc: not a number, read as 0", "BAUD = 0"}},
      {"a number with a tail", DirectLine("baudrate=9600baud\r\n"),
       {"[setup] baudrate=9600baud: not a number, read as 9600", "BAUD = 9600"}},
      {"no baud rate", DirectLine("baudrate=0\r\n"), {"[setup] baudrate=0: not a baud rate"}},
      {"a delay beyond the int range", DirectLine("interchardelay=99999999999\r\n"),
       {"[setup] interchardelay=99999999999: out of range, read as 2147483647",
        "INTER CHAR DELAY = 2147483647"}},
      {"a negative number beyond the int range", DirectLine("commport=-2147483649\r\n"),
       {"[setup] commport=-2147483649: out of range, read as -2147483648"}},
      {"unknown connection type", DirectLine("connect=serial\r\n"),
       {"[setup] connect=serial: none of direct, irda, usb, modem, burst; read as irda",
        "IRDA DEVICE"}},
      {"neither yes nor no", DirectLine("passive=true\r\n"),
       {"[setup] passive=true: neither yes nor no, read as no"}},
      {"unknown log mode", DirectLine("logfile=yes\r\n"),
       {"[setup] logfile=yes: neither CREATE nor APPEND, no log file"}},
      {"a directory in the file's place",
       [](const TempDir& home) { ::mkdir((home / "dockrun.ini").c_str(), 0755); },
       {"Cannot read {ini}: Is a directory", "Creating Config File {ini}",
        "Settings not saved in {ini}: Is a directory"}},
      {"a FIFO in the file's place",
       [](const TempDir& home) { ::mkfifo((home / "dockrun.ini").c_str(), 0644); },
       {"Cannot read {ini}: not a regular file", "Creating Config File {ini}",
        "Settings not saved in {ini}"}},
      {"no read permission",
       [](const TempDir& home) {
         DirectLine("")(home);
         ::chmod((home / "dockrun.ini").c_str(), 0200);
       },
       {"Cannot read {ini}: Permission denied", "Creating Config File {ini}"},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_unprivileged && ::geteuid() == 0) continue;
    TempDir home;
    c.make_ini(home);
    // The first start's port search looks at an empty machine.
    ::mkdir((home / "sys").c_str(), 0755);
    Child child({DockrunBinary(), "--headless", "--home=" + home.path()}, -1,
                {"DOCKRUN_SYSFS=" + home / "sys", "DOCKRUN_DEVROOT=" + home / "sys"});
    const std::string ini = home / "dockrun.ini";
    size_t from = 0;
    for (const std::string& pattern : c.lines) {
      const std::string line = Expand(pattern, ini);
      ASSERT_TRUE(child.WaitForOutput(line, 20s)) << line << "\n" << child.output();
      const size_t at = child.output().find(line, from);
      ASSERT_NE(at, std::string::npos) << line << " comes too early\n" << child.output();
      from = at + line.size();
    }
    // The line clears earlier stop requests as it starts; once it has written its settings
    // the stop is its own, and ends even an infrared cradle's hunt at once.
    ASSERT_TRUE(child.WaitForOutput("INTER CHAR DELAY = ", 20s)) << child.output();
    child.Signal(SIGTERM);
    EXPECT_EQ(child.Wait(20s), 0) << child.output();
  }
}

// Settings as they should be: not one error line about them.
TEST(OperatorErrors, UsableSettingsAreNotNamed) {
  TempDir home;
  DirectLine("baudrate= 19200 \r\npassive=no\r\nsmallblock=YES\r\nlogfile=off\r\n"
             "interchardelay=2147483647\r\n")(home);
  Child child({DockrunBinary(), "--headless", "--home=" + home.path()});
  ASSERT_TRUE(child.WaitForOutput("COMM OPEN FAILED", 20s)) << child.output();
  child.Signal(SIGTERM);
  EXPECT_EQ(child.Wait(20s), 0);
  EXPECT_NE(child.output().find("BAUD = 19200"), std::string::npos) << child.output();
  EXPECT_EQ(child.output().find("[setup]"), std::string::npos) << child.output();
  EXPECT_EQ(child.output().find("Cannot read"), std::string::npos) << child.output();
}

}  // namespace
