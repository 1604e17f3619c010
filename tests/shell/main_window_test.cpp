// MainWindowLogic driven as a front end drives it, with the test's thread as the window
// thread: no call may wait for a worker, yet the end and the restart still come only once
// their worker has ended, and in the order the list shows them.
#include "shell/main_window.h"

#include "config/settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "config/startup.h"
#include "fs/filecopy.h"
#include "shell/connect_dialog.h"
#include "support/temp_dir.h"
#include "ui/memory_window.h"
#include "ui/requests.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using shell::MainWindowLogic;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

// A call that only queues something or starts a thread takes microseconds; this bound only
// has to stay clear of kTestPause and of a worker held for seconds.
constexpr auto kPrompt = 1s;
// The pause between a worker's end and its command, long enough that a window thread that
// slept it would miss kPrompt by a wide margin.
constexpr auto kTestPause = 2s;
// A worker held by a test that failed early ends by itself after this, so that nothing hangs.
constexpr auto kWatchdog = 30s;

template <class F>
Clock::duration Timed(F&& call) {
  Clock::time_point start = Clock::now();
  call();
  return Clock::now() - start;
}

// An in-memory window that wakes the test when a command is posted, as the front end's loop
// is woken, and notes when each command came.
class WatchedWindow : public ui::MemoryWindow {
 public:
  struct Posted {
    int command = 0;
    Clock::time_point at;
  };

  void Post(int command) override {
    {
      std::lock_guard<std::mutex> hold(lock_);
      posted_.push_back({command, Clock::now()});
    }
    changed_.notify_all();
  }

  // The oldest command not yet taken; command 0 when none comes within timeout.
  Posted Next(Clock::duration timeout) {
    std::unique_lock<std::mutex> hold(lock_);
    if (!changed_.wait_for(hold, timeout, [this] { return !posted_.empty(); })) return {};
    Posted next = posted_.front();
    posted_.pop_front();
    return next;
  }

  size_t Queued() {
    std::lock_guard<std::mutex> hold(lock_);
    return posted_.size();
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::deque<Posted> posted_;
};

// A worker body that takes as long to stop as the test wants: run n adds "run n" to the list,
// then holds until the test releases it, and returns the n-th of the given commands.
class HeldWorker {
 public:
  explicit HeldWorker(std::vector<int> commands) : commands_(std::move(commands)) {}

  shell::WorkerRunner::Body Body() {
    return [this] { return Run(); };
  }
  bool WaitStarted(int runs, Clock::duration timeout) {
    std::unique_lock<std::mutex> hold(lock_);
    return changed_.wait_for(hold, timeout, [&] { return started_ >= runs; });
  }
  void Release() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      ++released_;
    }
    changed_.notify_all();
  }
  int Started() {
    std::lock_guard<std::mutex> hold(lock_);
    return started_;
  }
  int MostAtOnce() {
    std::lock_guard<std::mutex> hold(lock_);
    return most_at_once_;
  }
  Clock::time_point LastEnd() {
    std::lock_guard<std::mutex> hold(lock_);
    return last_end_;
  }

 private:
  int Run() {
    std::unique_lock<std::mutex> hold(lock_);
    int run = started_ + 1;
    most_at_once_ = std::max(most_at_once_, ++running_);
    hold.unlock();
    // The line comes before the start is told, so that the test's next call follows it.
    ui::MainWindow()->AddListLine("run " + std::to_string(run));
    hold.lock();
    started_ = run;
    changed_.notify_all();
    changed_.wait_for(hold, kWatchdog, [&] { return released_ >= run; });
    --running_;
    last_end_ = Clock::now();
    return commands_.at(static_cast<size_t>(run - 1));
  }

  const std::vector<int> commands_;
  std::mutex lock_;
  std::condition_variable changed_;
  int started_ = 0;
  int released_ = 0;
  int running_ = 0;
  int most_at_once_ = 0;
  Clock::time_point last_end_;
};

void ResetRequests() {
  ui::Requests& r = ui::ProcessRequests();
  r.stop = 0;
  r.exit = 0;
  r.restart = 0;
}

// Where the first list line that contains text is; -1 when none does.
int LineWith(const std::vector<std::string>& lines, const std::string& text) {
  for (size_t i = 0; i < lines.size(); ++i)
    if (lines[i].find(text) != std::string::npos) return static_cast<int>(i);
  return -1;
}

class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetRequests();
    WriteIni("57600");
    config::Startup().home = home_.path();
  }
  void TearDown() override {
    ui::SetMainWindow(nullptr);
    ResetRequests();
  }
  // Usable settings for a direct line on a port whose device does not exist.
  void WriteIni(const std::string& baudrate) {
    WriteFile(home_ / "dockrun.ini", "[setup]\r\ncommport=1\r\nconnect=direct\r\nbaudrate=" +
                                         baudrate + "\r\n[ports]\r\ncom01=" + home_ / "nodevice" +
                                         "\r\n");
  }

  TempDir home_;
};

TEST_F(MainWindowTest, EndComesOnceTheWorkerHasEndedAndNoCallWaitsForIt) {
  WatchedWindow window;
  ui::SetMainWindow(&window);
  HeldWorker worker({ui::kEndCommand});
  MainWindowLogic logic(window, worker.Body(), kTestPause);
  EXPECT_LT(Timed([&] { logic.Initialise(); }), kPrompt);
  ASSERT_TRUE(worker.WaitStarted(1, 10s));

  // The worker is told to stop but keeps running; every call of the window returns at once.
  EXPECT_LT(Timed([&] { logic.Exit(); }), kPrompt);
  EXPECT_EQ(ui::ProcessRequests().exit.load(), 1);
  EXPECT_EQ(window.Caption(), "Ending[C]..");
  EXPECT_LT(Timed([&] { logic.Close(); }), kPrompt);
  EXPECT_EQ(window.ListLines(),
            (std::vector<std::string>{"dockrun V5.05 - terminal communication server", "run 1",
                                      "Ending[C]..", "Ending[X].."}));
  EXPECT_EQ(window.Queued(), 0u) << "with a worker running, its end is for the worker to bring";

  worker.Release();
  WatchedWindow::Posted end = window.Next(kTestPause + 10s);
  ASSERT_EQ(end.command, ui::kEndCommand);
  EXPECT_GE(end.at - worker.LastEnd(), kTestPause - 50ms) << "the pause comes after the end";
  EXPECT_EQ(window.Queued(), 0u) << "one end only";
  bool closes = false;
  EXPECT_LT(Timed([&] { closes = logic.Command(end.command); }), kPrompt);
  EXPECT_TRUE(closes);
}

TEST_F(MainWindowTest, RestartClearsTheListAndStartsTheNextWorkerOnlyOnceTheLastHasEnded) {
  WatchedWindow window;
  ui::SetMainWindow(&window);
  HeldWorker worker({ui::kRestartCommand, ui::kEndCommand});
  MainWindowLogic logic(window, worker.Body(), kTestPause);
  logic.Initialise();
  ASSERT_TRUE(worker.WaitStarted(1, 10s));

  worker.Release();
  WatchedWindow::Posted restart = window.Next(kTestPause + 10s);
  ASSERT_EQ(restart.command, ui::kRestartCommand);
  EXPECT_GE(restart.at - worker.LastEnd(), kTestPause - 50ms);
  EXPECT_EQ(worker.Started(), 1) << "nothing starts before the window takes the restart";
  bool closes = true;
  EXPECT_LT(Timed([&] { closes = logic.Command(restart.command); }), kPrompt);
  EXPECT_FALSE(closes);
  ASSERT_TRUE(worker.WaitStarted(2, 10s));
  EXPECT_EQ(window.ListLines(), (std::vector<std::string>{"run 2"}));

  // The second worker takes a while to stop as well.
  EXPECT_LT(Timed([&] { logic.Exit(); }), kPrompt);
  EXPECT_EQ(window.Queued(), 0u);
  worker.Release();
  WatchedWindow::Posted end = window.Next(kTestPause + 10s);
  ASSERT_EQ(end.command, ui::kEndCommand);
  EXPECT_TRUE(logic.Command(end.command));
  EXPECT_EQ(window.ListLines(), (std::vector<std::string>{"run 2", "Ending[C].."}));
  EXPECT_EQ(worker.MostAtOnce(), 1);
}

// The operator mends the port in the Connect dialog and saves before answering the restart
// question Yes: the settings as saved are what the next worker loads. The second time No.
class MendingWindow : public WatchedWindow {
 public:
  explicit MendingWindow(std::function<void()> mend) : mend_(std::move(mend)) {}
  bool AskYesNo(const std::string& text, const std::string& caption) override {
    bool yes = asked_++ == 0;
    if (yes) mend_();
    AddListLine(QuestionLine(text, caption) + (yes ? " Yes" : " No"));
    return yes;
  }

 private:
  std::function<void()> mend_;
  std::atomic<int> asked_{0};
};

TEST_F(MainWindowTest, RestartRunsTheWorkerAgainWithTheSettingsAsSaved) {
  MendingWindow window([this] { WriteIni("9600"); });
  ui::SetMainWindow(&window);
  MainWindowLogic logic(window);
  logic.Initialise();

  WatchedWindow::Posted restart = window.Next(20s);
  ASSERT_EQ(restart.command, ui::kRestartCommand) << ::testing::PrintToString(window.ListLines());
  std::vector<std::string> first = window.ListLines();
  EXPECT_LT(LineWith(first, "Starting Communications"), LineWith(first, "BAUD = 57600"));
  EXPECT_LT(LineWith(first, "BAUD = 57600"),
            LineWith(first, "RESTART: Restart Communications? Yes"));
  EXPECT_FALSE(logic.Command(restart.command));

  WatchedWindow::Posted end = window.Next(20s);
  ASSERT_EQ(end.command, ui::kEndCommand) << ::testing::PrintToString(window.ListLines());
  EXPECT_TRUE(logic.Command(end.command));
  std::vector<std::string> lines = window.ListLines();
  EXPECT_EQ(LineWith(lines, "dockrun V5.05"), -1) << "the restart cleared the list";
  EXPECT_EQ(LineWith(lines, "BAUD = 57600"), -1);
  EXPECT_EQ(LineWith(lines, "Starting Communications"), 0);
  EXPECT_GT(LineWith(lines, "BAUD = 9600"), 0);
  EXPECT_GT(LineWith(lines, "RESTART: Restart Communications? No"),
            LineWith(lines, "BAUD = 9600"));
  EXPECT_EQ(window.Text(ui::kBaudLabel), "BAUDRATE: 9600");
}

}  // namespace

namespace {

// Answers every question with the answer it is given, and keeps them.
class AnsweringWindow : public ui::MemoryWindow {
 public:
  explicit AnsweringWindow(bool yes) : yes_(yes) {}
  bool AskYesNo(const std::string& text, const std::string& caption) override {
    asked.push_back(caption + ": " + text);
    return yes_;
  }
  std::vector<std::string> asked;

 private:
  bool yes_;
};

TEST_F(MainWindowTest, ConfigAsksToRestartOnlyAfterAnOk) {
  config::ChangeSettings([&](config::Settings& s) { s.inipath = home_ / "dockrun.ini"; });
  const struct {
    int dialog_result;
    bool yes;
    bool idle;  // -S: no communication runs, so there is nothing to restart
    bool asked, restarted;
  } cases[] = {{0, true, false, false, false},
               {1, false, false, true, false},
               {1, true, false, true, true},
               {1, true, true, false, false}};
  for (const auto& c : cases) {
    ResetRequests();
    config::Startup().idle_mode = c.idle;
    AnsweringWindow window(c.yes);
    shell::MainWindowLogic logic(window, [] { return 0; });
    ui::ProcessRequests().restart = 1;  // left from before: the button clears it
    int shown = 0;
    logic.Config([&](const serial::PortTable&) {
      ++shown;
      return c.dialog_result;
    });
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(window.asked.size(), c.asked ? 1u : 0u);
    if (c.asked) {
      EXPECT_EQ(window.asked[0], "RESTART: Restart Communications?");
    }
    EXPECT_EQ(ui::ProcessRequests().restart.load(), c.restarted ? 1 : 0);
    EXPECT_EQ(ui::ProcessRequests().stop.load(), c.restarted ? 1 : 0);
    EXPECT_EQ(LineWith(window.ListLines(), "Restarting Communications..") >= 0, c.restarted);
  }
  config::Startup().idle_mode = false;
}

// A first start in a window goes through CRADLECHECK (an IRDA line only), POLLING and Connect;
// the Connect dialog opens with the port the search suggested, and its OK writes a usable file.
// Cancel in CRADLECHECK or Connect ends the program without a worker and writes nothing.
TEST(FirstStart, GoesThroughTheDialogsAndCancelEndsIt) {
  const struct {
    const char* name;
    const char* ini;  // nullptr: no main INI file
    int cradle_check, connect;
    const char* dialogs;  // the dialogs shown, in order
    bool worker;
  } cases[] = {
      {"empty home, IRDA by default", nullptr, 1, 1, "cradle polling connect", true},
      {"Cancel in CRADLECHECK", nullptr, 0, 1, "cradle ", false},
      {"no commport, a direct line", "[setup]\r\nconnect=direct\r\n", 1, 1, "polling connect", true},
      {"Cancel in Connect", "[setup]\r\nconnect=usb\r\n", 1, 0, "polling connect", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ResetRequests();
    TempDir home;
    config::Startup().home = home.path();
    const std::string ini = home / "dockrun.ini";
    if (c.ini) WriteFile(ini, c.ini);
    WatchedWindow window;
    ui::SetMainWindow(&window);
    std::atomic<int> runs{0};
    MainWindowLogic logic(
        window,
        [&runs] {
          ++runs;
          return ui::kEndCommand;
        },
        10ms);
    std::string shown;
    shell::FirstStartDialogs dialogs;
    dialogs.cradle_check = [&] {
      shown += "cradle ";
      return c.cradle_check;
    };
    dialogs.polling = [&] {
      shown += "polling ";
      config::ChangeSettings([](config::Settings& s) { s.commport = 3; });
    };
    dialogs.connect = [&](const serial::PortTable& table) {
      shown += "connect";
      shell::ConnectDialog dialog(table);
      EXPECT_EQ(dialog.port_text.substr(0, 4), "COM3") << "opens with the suggested port";
      return c.connect ? dialog.Ok(&window) : 0;
    };
    logic.Initialise(&dialogs);
    EXPECT_EQ(shown, c.dialogs);
    WatchedWindow::Posted end = window.Next(10s);
    ASSERT_EQ(end.command, ui::kEndCommand);
    EXPECT_TRUE(logic.Command(end.command));
    EXPECT_EQ(runs.load(), c.worker ? 1 : 0);
    EXPECT_EQ(shell::MainIniUsable(ini), c.worker);
    if (!c.ini && !c.worker) {
      EXPECT_EQ(fs::FileSize(ini), 0) << "nothing written";
    }
    const bool creating = LineWith(window.ListLines(), "Creating Config File " + ini) >= 0;
    EXPECT_EQ(creating, c.cradle_check == 1);
    ui::SetMainWindow(nullptr);
  }
  ResetRequests();
}

}  // namespace
