// The real program, started headless in a fresh home directory.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>

#include <chrono>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/temp_dir.h"

using namespace std::chrono_literals;
using testing_support::Child;
using testing_support::DockrunBinary;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

// Without usable settings the line is an infrared cradle on COM1; here COM1 names a device
// that does not exist, so the start fails and the headless restart question comes up.
TEST(Program, StartsWithDefaultsAndEndsOnSignals) {
  for (int sig : {SIGTERM, SIGINT}) {
    TempDir home;
    WriteFile(home / "dockrun.ini", "[ports]\r\ncom01=" + home / "nodevice" + "\r\n");
    // The first-start port search looks at an empty machine.
    ::mkdir((home / "sys").c_str(), 0755);
    ::setenv("DOCKRUN_SYSFS", (home / "sys").c_str(), 1);
    ::setenv("DOCKRUN_DEVROOT", (home / "sys").c_str(), 1);
    Child child({DockrunBinary(), "--headless", "--home=" + home.path()});
    ASSERT_TRUE(child.WaitForOutput("Restart Communications? Yes in 5 seconds", 20s))
        << child.output();
    child.Signal(sig);
    EXPECT_EQ(child.Wait(10s), 0);
    const std::string& out = child.output();
    EXPECT_EQ(out.rfind("dockrun V5.05", 0), 0u) << out;
    for (const std::string& line :
         {"Creating Config File " + home / "dockrun.ini", std::string("Starting Communications"),
          std::string("COMMPORT = 1"), std::string("BAUD = 57600"),
          std::string("INTER CHAR DELAY = 125"), std::string("IRDA DEVICE"),
          std::string("Comm CreateFile Error: 2"), std::string("COMM OPEN: COMM OPEN FAILED"),
          std::string("Ending[C].."), std::string("Restart Communications? No (Exit)")})
      EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
  }
}

TEST(Program, ReadsTheNamedIniFileAndWritesItsLog) {
  TempDir home;
  WriteFile(home / "line2.ini",
            "[setup]\r\ncommport=3\r\nbaudrate=115200\r\nconnect=usb\r\nlogfile=append\r\n"
            "[ports]\r\ncom03=" + home / "cradle" + "\r\n");
  Child child({DockrunBinary(), "--headless", "--home=" + home.path(), "-Iline2.ini", "-V"});
  ASSERT_TRUE(child.WaitForOutput("Waiting For Virtual USB", 10s)) << child.output();
  child.Signal(SIGTERM);
  EXPECT_EQ(child.Wait(10s), 0) << "the probe loop sees the stop request";
  for (const char* line : {"COMMPORT = 3", "BAUD = 115200", "USB CONNECT", "VERBOSE MODE"})
    EXPECT_NE(child.output().find(line), std::string::npos) << line;
  EXPECT_EQ(child.output().find("Creating Config File"), std::string::npos);
  std::string log = ReadFile(home / "dockrun.log");
  EXPECT_NE(log.find("][CFG File: " + home / "line2.ini" + "]\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("][Waiting For Virtual USB]\r\n"), std::string::npos) << log;
}

// Idle (-S) no line starts; SIGHUP then restarts nothing and ends nothing, and the end
// signal ends the idle wait at once.
TEST(Program, IdleModeStartsNoCommunicationAndSighupRestartsNothing) {
  TempDir home;
  WriteFile(home / "dockrun.ini", "[setup]\r\ncommport=1\r\nconnect=direct\r\n");
  Child child({DockrunBinary(), "--headless", "--home=" + home.path(), "-S"});
  ASSERT_TRUE(child.WaitForOutput("dockrun V5.05", 10s));
  child.Signal(SIGHUP);
  ASSERT_TRUE(child.WaitForOutput("RESTART REQUESTED (SIGHUP): no line running", 10s))
      << child.output();
  child.Signal(SIGTERM);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(child.Wait(10s), 0) << "SIGHUP did not end the program";
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s) << "the idle wait ends on Exit";
  EXPECT_EQ(child.output().find("Starting Communications"), std::string::npos) << child.output();
}

// The restart question's Yes starts a new worker, which reads the main INI file as it is then.
TEST(Program, RestartReadsTheSettingsAsSavedMeanwhile) {
  TempDir home;
  auto ini = [&home](const char* baudrate) {
    WriteFile(home / "dockrun.ini", std::string("[setup]\r\ncommport=1\r\nconnect=direct\r\n") +
                                        "baudrate=" + baudrate + "\r\n[ports]\r\ncom01=" +
                                        home / "nodevice" + "\r\n");
  };
  ini("57600");
  // Two seconds to save the settings between the question and its answer, not five: room
  // enough for a loaded machine to write a small file.
  Child child({DockrunBinary(), "--headless", "--home=" + home.path()}, -1,
              {"DOCKRUN_TIMINGS=shell.restart_answer=2000"});
  ASSERT_TRUE(child.WaitForOutput("Restart Communications? Yes in 2 seconds", 20s))
      << child.output();
  ini("9600");
  ASSERT_TRUE(child.WaitForOutput("BAUD = 9600", 30s)) << child.output();
  child.Signal(SIGTERM);
  EXPECT_EQ(child.Wait(10s), 0);
  const std::string& out = child.output();
  size_t yes = out.find("RESTART: Restart Communications? Yes\n");
  ASSERT_NE(yes, std::string::npos) << out;
  EXPECT_LT(out.find("BAUD = 57600"), yes) << out;
  EXPECT_NE(out.find("Starting Communications", yes), std::string::npos) << out;
  EXPECT_LT(out.find("Starting Communications", yes), out.find("BAUD = 9600")) << out;
  EXPECT_GT(out.find("Ending[C].."), out.find("BAUD = 9600")) << out;
}

// Only a run that did not ask for --headless is told, in one line, why it gets no desktop
// window: none is built, or no display is there (the variables are taken away here).
TEST(Program, SaysOnStandardErrorWhyItRunsHeadless) {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) ::unsetenv(name);
  const std::string kEnd = "; running headless\n";
  for (bool headless : {false, true}) {
    TempDir home;
    WriteFile(home / "dockrun.ini", "[setup]\r\ncommport=1\r\nconnect=direct\r\n");
    // The shell puts standard error on the pipe the test reads, then becomes the program.
    std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1",
                                     DockrunBinary(), "--home=" + home.path(), "-S"};
    if (headless) argv.push_back("--headless");
    Child child(argv);
    ASSERT_TRUE(child.WaitForOutput("dockrun V5.05", 10s)) << child.output();
    child.Signal(SIGTERM);
    EXPECT_EQ(child.Wait(10s), 0);
    const std::string& out = child.output();
    size_t note = out.find(kEnd);
    if (headless) {
      EXPECT_EQ(note, std::string::npos) << out;
    } else {
      ASSERT_NE(note, std::string::npos) << out;
      std::string first = out.substr(0, note + kEnd.size());
      EXPECT_TRUE(first == "dockrun: this build has no desktop window" + kEnd ||
                  first == "dockrun: no display (DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM "
                           "unset)" + kEnd)
          << "one line, before the window opens\n" << out;
      EXPECT_EQ(out.find(kEnd, note + 1), std::string::npos);
    }
  }
}

// A window is wanted and a display is there, but its module cannot be loaded (here a file
// that is no library, as when the toolkit's libraries are missing): said in one line, and the
// program goes on headless.
TEST(Program, RunsHeadlessWhenTheWindowsModuleCannotBeLoaded) {
  TempDir home;
  WriteFile(home / "dockrun.ini", "[setup]\r\ncommport=1\r\nconnect=direct\r\n");
  WriteFile(home / "broken.so", "not a library");
  Child child({"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", DockrunBinary(),
               "--home=" + home.path(), "-S"},
              -1, {"QT_QPA_PLATFORM=offscreen", "DOCKRUN_DESKTOP_MODULE=" + home / "broken.so"});
  ASSERT_TRUE(child.WaitForOutput("dockrun V5.05", 10s)) << child.output();
  child.Signal(SIGTERM);
  EXPECT_EQ(child.Wait(10s), 0);
  EXPECT_EQ(child.output().rfind("dockrun: the desktop window cannot be loaded (", 0), 0u)
      << child.output();
  EXPECT_NE(child.output().find("; running headless\n"), std::string::npos) << child.output();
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
