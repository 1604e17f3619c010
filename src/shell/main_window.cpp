#include "shell/main_window.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "base/strprintf.h"
#include "base/unique_fd.h"
#include "fs/filecopy.h"
#include "config/ini.h"
#include "config/log.h"
#include "config/port_map.h"
#include "config/settings.h"
#include "config/startup.h"
#include "ui/requests.h"
#include "shell/connect_dialog.h"
#include "shell/worker.h"

namespace shell {

bool MainIniUsable(const std::string& path) {
  if (fs::FileSize(path) == 0) return false;
  std::string value;
  return config::ReadIniKey(path, "setup", "commport", value, "", 256) == config::kIniFound;
}

void ReportUnreadableIni(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return;  // absent: a plain first start
  const char* reason = nullptr;
  if (S_ISDIR(st.st_mode)) {
    reason = std::strerror(EISDIR);
  } else if (!S_ISREG(st.st_mode)) {
    reason = "not a regular file";
  } else {
    // Without O_NONBLOCK a file swapped for a FIFO meanwhile would hold the start up.
    base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) reason = std::strerror(errno);
  }
  if (reason) config::LogError("Cannot read %s: %s", path.c_str(), reason);
}

serial::PortTable RefreshPortTable() {
  const config::Settings s = config::CurrentSettings();
  (void)serial::enumerate_ports(serial::SearchOptionsFrom(s, config::ReadPortMap(s.inipath)),
                                nullptr);
  return serial::SharedPortTable();
}

void MainWindowLogic::Initialise(const FirstStartDialogs* dialogs) {
  const config::StartupValues& start = config::Startup();
  window_.ClearList();
  ui::ProcessRequests().restart = 0;
  window_.SetCaption(start.line_number != 0
                         ? base::StrPrintf("KRV Quaylink: %s", start.ini_name.c_str())
                         : std::string("Quaylink ") + kVersionText);
  window_.AddListLine(std::string("dockrun ") + kVersionText + " - terminal communication server");
  window_.SetText(ui::kStatusBox, "OFFLINE");

  std::string ini = config::MainIniPath();
  config::ChangeSettings([&ini](config::Settings& s) {
    config::ResetLineSettings(s);
    s.inipath = ini;
  });
  // A first start without usable settings: in a window the operator goes through the cradle
  // search and confirms the settings in the Connect dialog; headless, the ports are searched
  // and the settings the Connect dialog would write on OK are written, then used.
  if (!MainIniUsable(ini)) {
    // Set up afresh as for a missing file, but the operator learns that the file was there.
    ReportUnreadableIni(ini);
    if (!dialogs) {
      FirstRunPortSearch(ini);
    } else if (!FirstStart(ini, *dialogs)) {
      window_.Post(ui::kEndCommand);
      return;
    }
  }

  // Only burst is taken here: it decides which worker starts. The worker's settings load
  // reads the connect type in full.
  std::string connect;
  config::ReadIniKey(ini, "setup", "connect", connect, "", 1024);
  config::Settings parsed;
  config::ApplyConnect(connect, parsed);
  if (parsed.connect == config::kConnectBurst)
    config::ChangeSettings([](config::Settings& s) { s.connect = config::kConnectBurst; });

  StartWorker();
}

bool MainWindowLogic::FirstStart(const std::string& ini, const FirstStartDialogs& dialogs) {
  const config::Settings s = config::LoadSettings();
  if (s.connect == config::kConnectIrda && dialogs.cradle_check() != 1) return false;
  window_.AddListLine(base::StrPrintf("Creating Config File %s", ini.c_str()));
  dialogs.polling();
  const int result = dialogs.connect(serial::SharedPortTable());
  return result != 0;
}

void MainWindowLogic::StartWorker() {
  if (int error = workers_.Start()) {
    window_.MessageBox(base::StrPrintf("Error in creating: %d", error), "WM_CREATE");
    return;
  }
  worker_pending_ = true;
}

void MainWindowLogic::Ending(const std::string& caption) {
  window_.AddListLine(caption);
  window_.SetCaption(caption);
}

void MainWindowLogic::Exit() {
  Ending("Ending[C]..");
  ui::RequestExit();
  // Without a worker nobody else would post the end.
  if (!worker_pending_) window_.Post(ui::kEndCommand);
}

void MainWindowLogic::Close() {
  Ending("Ending[X]..");
  ui::RequestStop();
  if (config::Startup().idle_mode) ui::RequestExit();
  if (!worker_pending_) window_.Post(ui::kEndCommand);
}

void MainWindowLogic::Reload() {
  // Idle there is no line; without a worker nothing is running that could restart.
  if (config::Startup().idle_mode || !worker_pending_) {
    window_.AddListLine("RESTART REQUESTED (SIGHUP): no line running");
    return;
  }
  config::LogInfo("RESTART REQUESTED (SIGHUP)");
  ui::RequestReload();
}

void MainWindowLogic::ClearList() { window_.ClearList(); }

void MainWindowLogic::Config(const std::function<int(const serial::PortTable&)>& connect_dialog) {
  const serial::PortTable table = RefreshPortTable();
  ui::ProcessRequests().restart = 0;
  const int result = connect_dialog(table);
  if (result == 0 || config::Startup().idle_mode) return;
  if (!window_.AskYesNo("Restart Communications?", "RESTART")) return;
  window_.AddListLine("Restarting Communications..");
  ui::ProcessRequests().restart = 1;
  ui::RequestStop();
}

bool MainWindowLogic::Command(int command) {
  if (command == ui::kEndCommand) {
    worker_pending_ = false;
    return true;
  }
  if (command == ui::kRestartCommand) {
    worker_pending_ = false;
    window_.ClearList();
    StartWorker();
  }
  return false;
}

}  // namespace shell
