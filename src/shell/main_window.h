#pragma once
// What the main window does, apart from drawing it: its initialisation, its buttons and the
// two commands a worker posts. Both front ends drive this one class, on the window thread;
// no call waits for a worker, so the window stays responsive while one stops.
#include <chrono>
#include <functional>
#include <string>
#include <utility>

#include "serial/discovery.h"
#include "shell/worker.h"
#include "shell/worker_runner.h"
#include "ui/window.h"

namespace shell {

inline constexpr const char* kVersionText = "V5.05";
// The time between a worker's end and its command reaching the window.
inline constexpr std::chrono::milliseconds kCommandPause{250};

// The dialogs of a first start in a window, each run modally on the window thread: CRADLECHECK
// (1 OK, 0 Cancel), POLLING (returns once DONE is pressed, the suggested port in the shared
// settings) and Connect (its result; 0 is Cancel).
struct FirstStartDialogs {
  std::function<int()> cradle_check;
  std::function<void()> polling;
  std::function<int(const serial::PortTable&)> connect;
};

// The port table as the Config button refreshes it: searched without a window, so nothing is
// probed and the suggested port is not used.
serial::PortTable RefreshPortTable();

class MainWindowLogic {
 public:
  // Tests give another worker body or pause; the program runs WorkerFrame.
  explicit MainWindowLogic(ui::Window& window, WorkerRunner::Body worker = WorkerFrame,
                           std::chrono::milliseconds pause = kCommandPause)
      : window_(window), workers_(window, std::move(worker), pause) {}
  // Waits for a worker that still runs (ask it to stop first, as Exit does).
  ~MainWindowLogic() = default;
  MainWindowLogic(const MainWindowLogic&) = delete;
  MainWindowLogic& operator=(const MainWindowLogic&) = delete;

  // Dialog initialisation: caption, first list line, "OFFLINE", the line settings reset, the
  // test for a usable main INI file, and the first worker started. Without a usable file the
  // first start goes through dialogs when given (Cancel in CRADLECHECK or Connect posts the
  // end command and starts no worker), else searches without a window (headless).
  void Initialise(const FirstStartDialogs* dialogs = nullptr);
  void Exit();       // the Exit button
  void Close();      // the close box
  void ClearList();  // the Clear button
  // SIGHUP (systemctl reload): the line restarts with the settings as saved, as after Config
  // and Yes, but once it is between calls: a call in progress finishes first.
  void Reload();
  // The Config button: the port table is refreshed without a window (nothing is probed),
  // connect_dialog shows the Connect dialog with it and returns its result, and after an OK
  // the operator is asked whether to restart communications with the new settings.
  void Config(const std::function<int(const serial::PortTable&)>& connect_dialog);
  // A posted command (end or restart); true when the window is to close. Its worker has
  // ended by then: the end closes at once, the restart clears the list and starts a new worker.
  bool Command(int command);

 private:
  void Ending(const std::string& caption);
  // The first start through its dialogs; false when the operator cancelled it.
  bool FirstStart(const std::string& ini, const FirstStartDialogs& dialogs);
  void StartWorker();

  ui::Window& window_;
  WorkerRunner workers_;
  // A worker was started and its command has not come yet; without one, Exit and the close
  // box post the end themselves. Window thread only.
  bool worker_pending_ = false;
};

// True when the main INI file has a size and a usable commport key in [setup].
bool MainIniUsable(const std::string& path);
// The error line "Cannot read <path>: <reason>" for a main INI file that is there but cannot
// be read (no read permission, a directory, a FIFO); nothing for an absent one.
void ReportUnreadableIni(const std::string& path);

}  // namespace shell
