// The real program with its desktop window on the offscreen platform.
#include <gtest/gtest.h>
#include <signal.h>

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

}  // namespace
