// The real program with its desktop window on the offscreen platform.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>
#include <string>

#include "support/process.h"
#include "support/temp_dir.h"

using namespace std::chrono_literals;
using testing_support::Child;
using testing_support::DockrunBinary;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

bool WaitForLog(const std::string& path, const std::string& text, std::chrono::seconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (ReadFile(path).find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// The window opens (the activity list does not go to standard output, nothing says
// "headless"), the worker runs, and an end signal ends the program as Exit does: while the
// worker waits for its cradle, and while the worker's restart question may be open after the
// port failed to open.
TEST(DesktopProgram, OpensTheWindowAndEndsOnTheEndSignal) {
  struct Case {
    const char* setup;
    const char* logged;
  } cases[] = {{"commport=3\r\nconnect=usb\r\n", "Waiting For Virtual USB"},
               {"commport=1\r\nconnect=direct\r\n", "Comm CreateFile Error"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.logged);
    TempDir home;
    WriteFile(home / "dockrun.ini", std::string("[setup]\r\n") + c.setup +
                                        "logfile=append\r\n[ports]\r\ncom01=" +
                                        home / "nodevice" + "\r\ncom03=" + home / "cradle" +
                                        "\r\n");
    // The shell puts standard error on the pipe the test reads, then becomes the program.
    Child child({"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", DockrunBinary(),
                 "--home=" + home.path()},
                -1, {"QT_QPA_PLATFORM=offscreen"});
    ASSERT_TRUE(WaitForLog(home / "dockrun.log", c.logged, 30s)) << ReadFile(home / "dockrun.log");
    child.Signal(SIGTERM);
    EXPECT_EQ(child.Wait(20s), 0) << child.output();
    EXPECT_EQ(child.output().find("running headless"), std::string::npos) << child.output();
    EXPECT_EQ(child.output().find("dockrun V5.05"), std::string::npos)
        << "the activity list is in the window\n" << child.output();
  }
}

// The first start's dialogs run before the window's loop: an end signal cancels them as
// Cancel does, whichever is open when it comes (or opens after it), and nothing is written.
TEST(DesktopProgram, EndSignalCancelsTheFirstStartDialogs) {
  struct Case {
    const char* name;
    const char* ini;  // nullptr: none, so the line is infrared and CRADLECHECK opens first
  } cases[] = {{"CRADLECHECK", nullptr}, {"POLLING and Connect", "[setup]\r\nconnect=direct\r\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir home;
    ::mkdir((home / "sys").c_str(), 0755);  // the search looks at an empty machine
    if (c.ini) WriteFile(home / "dockrun.ini", c.ini);
    Child child({"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", DockrunBinary(),
                 "--home=" + home.path()},
                -1,
                {"QT_QPA_PLATFORM=offscreen", "DOCKRUN_SYSFS=" + home / "sys",
                 "DOCKRUN_DEVROOT=" + home / "sys"});
    // Whether the dialog is open yet or not: a signal that comes earlier waits for it.
    std::this_thread::sleep_for(1s);
    child.Signal(SIGTERM);
    EXPECT_EQ(child.Wait(20s), 0) << child.output();
    EXPECT_EQ(ReadFile(home / "dockrun.ini"), c.ini ? c.ini : "") << "nothing was written";
  }
}

// SIGHUP goes through the window's signal notifier as well: the line restarts with the INI
// file as it is now (another port here), and the log shows why.
TEST(DesktopProgram, SighupRestartsTheLineWithTheSavedSettings) {
  TempDir home;
  auto ini = [&home](int port) {
    WriteFile(home / "dockrun.ini", "[setup]\r\ncommport=" + std::to_string(port) +
                                        "\r\nconnect=usb\r\nlogfile=append\r\n[ports]\r\ncom03=" +
                                        home / "cradle" + "\r\ncom04=" + home / "cradle4" +
                                        "\r\n");
  };
  ini(3);
  Child child({"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", DockrunBinary(),
               "--home=" + home.path()},
              -1, {"QT_QPA_PLATFORM=offscreen"});
  ASSERT_TRUE(WaitForLog(home / "dockrun.log", "Waiting For Virtual USB", 30s))
      << ReadFile(home / "dockrun.log");
  ini(4);
  child.Signal(SIGHUP);
  ASSERT_TRUE(WaitForLog(home / "dockrun.log", "COMMPORT = 4", 30s))
      << ReadFile(home / "dockrun.log");
  child.Signal(SIGTERM);
  EXPECT_EQ(child.Wait(20s), 0) << child.output();
  const std::string log = ReadFile(home / "dockrun.log");
  const size_t asked = log.find("RESTART REQUESTED (SIGHUP)");
  const size_t restarting = log.find("Restarting Communications..");
  ASSERT_NE(asked, std::string::npos) << log;
  ASSERT_NE(restarting, std::string::npos) << log;
  EXPECT_LT(log.find("COMMPORT = 3"), asked) << log;
  EXPECT_LT(asked, restarting) << log;
  EXPECT_LT(restarting, log.find("COMMPORT = 4")) << log;
}

}  // namespace
