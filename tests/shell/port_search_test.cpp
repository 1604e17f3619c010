// The cradle dialogs' searches: CRADLECHECK's poll flag, and POLLING's search on its own thread
// against a sysfs fixture tree.
#include "shell/port_search.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "config/log.h"
#include "config/settings.h"
#include "support/sysfs_tree.h"
#include "ui/memory_window.h"

namespace {

// The search calls this window from its own thread while the test reads it from another, so every
// access takes the lock, and the getters hand out copies rather than references into guarded
// state.
class RecordingSearchWindow : public serial::SearchWindow {
 public:
  void ShowField(int id, const std::string& text) override {
    std::lock_guard<std::mutex> hold(lock_);
    fields_.emplace_back(id, text);
  }
  void SearchDone() override {
    std::lock_guard<std::mutex> hold(lock_);
    ++done_;
    // Keeps the caller's thread id, so that the test can tell the search's thread from its own.
    done_by_ = std::this_thread::get_id();
  }
  std::thread::id done_by() {
    std::lock_guard<std::mutex> hold(lock_);
    return done_by_;
  }
  std::vector<std::pair<int, std::string>> fields() {
    std::lock_guard<std::mutex> hold(lock_);
    return fields_;
  }
  int done() {
    std::lock_guard<std::mutex> hold(lock_);
    return done_;
  }

 private:
  std::mutex lock_;
  std::vector<std::pair<int, std::string>> fields_;
  int done_ = 0;
  std::thread::id done_by_;
};

TEST(CradleCheck, OkSetsThePollFlagCancelLeavesIt) {
  serial::SetPollForCradles(false);
  // The first argument is the button and the second the box: here the box is ticked, yet Cancel
  // returns 0 and the flag stays false.
  EXPECT_EQ(shell::CradleCheckEnd(false, true), 0);
  EXPECT_FALSE(serial::PollForCradles());
  EXPECT_EQ(shell::CradleCheckEnd(true, true), 1);
  EXPECT_TRUE(serial::PollForCradles());
  EXPECT_EQ(shell::CradleCheckEnd(true, false), 1);
  EXPECT_FALSE(serial::PollForCradles());
}

TEST(PollingSearch, SuggestsThePortOffTheWindowThreadAndReportsTheEnd) {
  ui::MemoryWindow main;
  ui::SetMainWindow(&main);
  testing_support::SysfsTree tree;
  tree.Uart(0, "serial", 4);
  tree.Usb("ttyUSB0", "cp210x", "CP2102 USB to UART Bridge Controller",
           "usb-Silicon_Labs_CP2102-if00-port0");
  config::ChangeSettings([&](config::Settings& s) {
    s = config::Settings();
    s.inipath = tree.ini();
    // The configured port starts at 1, so the 2 expected below can only come from the search.
    s.connect = config::kConnectUsb;  // no probing: only IRDA lines are probed
    s.commport = 1;
  });
  // Declared outside the inner block so that it outlives the search that reports to it.
  RecordingSearchWindow window;
  {
    shell::PollingSearch search(window);
    // A search that never ends fails the assertion below after 30 seconds instead of hanging the
    // test run.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!search.done() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(search.done());
    EXPECT_EQ(search.port(), 2);
  }
  EXPECT_EQ(window.done(), 1);
  EXPECT_NE(window.done_by(), std::this_thread::get_id()) << "the search has a thread of its own";
  // The expected name is 31 characters long: it stops before " Controller" and has no closing
  // bracket.
  EXPECT_EQ(serial::SharedPortTable().name[2],
            "COM2 (CP2102 USB to UART Bridge")
      << "the Connect dialog lists the table the search filled";
  EXPECT_EQ(window.fields().back(), (std::pair<int, std::string>{553, "Search Complete"}));
  EXPECT_EQ(config::CurrentSettings().commport, 2) << "the suggestion, in memory";
  bool ending = false;
  for (const std::string& l : main.ListLines())
    ending |= l.find("Setup Init thread Ending") != std::string::npos;
  EXPECT_TRUE(ending);
  // The main window is a global pointer to a local object, so it is cleared before that object
  // goes.
  ui::SetMainWindow(nullptr);
}

}  // namespace
