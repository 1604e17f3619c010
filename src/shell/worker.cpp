#include "shell/worker.h"

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "base/strprintf.h"
#include "burst/burst.h"
#include "config/log.h"
#include "config/port_map.h"
#include "config/settings.h"
#include "config/startup.h"
#include "http/client.h"
#include "net/ftp_client.h"
#include "protocol/line_thread.h"
#include "serial/comm.h"
#include "shell/timings.h"
#include "ui/progress.h"
#include "ui/requests.h"
#include "ui/window.h"

namespace shell {
namespace {

constexpr auto kIdlePoll = std::chrono::milliseconds(5000);
constexpr auto kWindowPoll = std::chrono::milliseconds(50);

// The kernel's thread number, as system tools show it, which is not the pthread_self value.
long ThreadId() { return static_cast<long>(::syscall(SYS_gettid)); }

// stat follows symbolic links, so a link to a directory counts as one.
bool IsDirectory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void PrepareDatabin(ui::Window& window, const config::Settings& s) {
  std::string databin = config::Startup().home + "databin";
  if (s.createdatabin == 0 || IsDirectory(databin)) return;
  // mkdir makes only the last level, so the home directory must exist already. A failure is shown
  // and the worker goes on.
  if (::mkdir(databin.c_str(), 0777) != 0)
    window.MessageBox(base::StrPrintf("Failed to Create Directory\r\n%sdatabin",
                                      config::Startup().home.c_str()),
                      "ERROR");
  else
    window.AddListLine(base::StrPrintf("Creating Dir %sdatabin", config::Startup().home.c_str()));
}

void AnnounceVerbose(ui::Window& window, const config::Settings& s, bool burst) {
  window.AddListLine(base::StrPrintf("HANDLE: %ld PTHREAD: %ld DTHREAD: %ld DRTHREAD: %ld ",
                                     static_cast<long>(reinterpret_cast<intptr_t>(&window)),
                                     static_cast<long>(::getpid()), static_cast<long>(::getpid()),
                                     ThreadId()));
  config::LogInfo("DIR Path: %s", s.workdir.c_str());
  if (!s.databindir.empty()) config::LogInfo("DATABIN Path: %s", s.databindir.c_str());
  if (!burst && !s.landir.empty()) config::LogInfo("LAN DIR Path: %s", s.landir.c_str());
  config::LogInfo("CFG File: %s", s.inipath.c_str());
  config::LogInfo("LOG File: %s", s.logpath.c_str());
}

}  // namespace

void ShowSettings(ui::Window& window, const config::Settings& s, int debug_level) {
  // The device in use stands in place of the port number where the number does not say it.
  window.SetText(ui::kComportLabel,
                 "COMPORT:  " + serial::PortShown(s.commport, config::ReadPortMap(s.inipath)));
  window.SetText(ui::kBaudLabel, base::StrPrintf("BAUDRATE: %d", s.baudrate));
  window.SetText(ui::kConnectLabel, config::ConnectLabel(s));
  ui::SetProgressStyle(s.progressbar);
  window.SetCheck(ui::kDebugBox, debug_level == 2);
  window.SetCheck(ui::kDatabinBox, s.createdatabin != 0);
  window.SetCheck(ui::kLogFileBox, s.logfile != config::kLogOff);
}

namespace {

// The settings load of a worker: the main INI file into the shared record, shown in the
// window, with the home directory as the working directory when none is set.
config::Settings LoadAndShowSettings(ui::Window& window, bool fresh_log) {
  std::string ini = config::MainIniPath();
  config::ChangeSettings([&ini](config::Settings& s) { s.inipath = ini; });
  config::Settings s = config::LoadSettings(fresh_log);
  ShowSettings(window, s, config::Startup().debug_level.load());
  if (s.workdir.empty()) {
    s.workdir = config::Startup().home;
    config::ChangeSettings([&s](config::Settings& shared) { shared.workdir = s.workdir; });
  }
  return s;
}

int RunMain(const config::Settings& s, bool burst) {
  // The workers' times, shrunk by DOCKRUN_TIMINGS where that is set.
  std::vector<std::string> refused;
  const Timings timings = TimingsFromEnvironment(&refused);
  for (const std::string& entry : refused)
    config::LogError("%s: entry ignored: %s", kTimingsVariable, entry.c_str());
  if (!burst) return protocol::LineThread(s, timings.line);
  // Burst receive forwards through the FTP and HTTP clients with the line's times for them.
  ::burst::BurstTimings burst_timings = timings.burst;
  burst_timings.ftp = timings.line.ftp;
  burst_timings.http = timings.line.http;
  burst_timings.net_wait = {timings.line.line.usb_probe_ms, timings.line.line.repeat_report_ms};
  return ::burst::BurstReceive(s, burst_timings);
}

}  // namespace

int WorkerFrame() {
  ui::Window* window = ui::MainWindow();
  while (!window) {
    std::this_thread::sleep_for(kWindowPoll);
    window = ui::MainWindow();
  }
  ui::Requests& requests = ui::ProcessRequests();
  if (config::Startup().idle_mode) {
    // No line starts, yet the window, Info and Connect show the INI file's settings rather
    // than the defaults the window began with.
    (void)LoadAndShowSettings(*window, false);
    while (!ui::WaitForExit(kIdlePoll)) {
    }
    return ui::kEndCommand;
  }

  // The settings are read from here on: a restart asked for before is done by this load.
  requests.reload = 0;
  config::Settings s = LoadAndShowSettings(*window, true);
  PrepareDatabin(*window, s);
  bool burst = s.connect == config::kConnectBurst;
  window->AddListLine(burst ? "Starting Burst Receive" : "Starting Communications");
  if (config::Verbose()) AnnounceVerbose(*window, s, burst);

  const int result = RunMain(s, burst);
  // Why a line that nobody stopped has ended: the line that the log wrote last, when it is
  // an error (a lost line), or whatever it was when the line did not start ("MODEM INIT
  // FAILED" is information). A line the terminal ended (LINESTOP, NO CARRIER) has no reason.
  const config::LoggedLine last = config::LastLogged();
  const bool asked_to_end = requests.stop.load() || requests.exit.load();
  // A restart asked for by SIGHUP: the line has ended between calls for it. Exit wins.
  const bool reloading = requests.reload.exchange(0) != 0 && !requests.exit.load();
  const std::string reason =
      !asked_to_end && !reloading && (result == -1 || last.kind == config::LogKind::kError)
          ? last.text
          : std::string();
  if (reloading) {
    config::LogInfo("Restarting Communications..");
    requests.restart = 1;
  }
  if (result == -1 && !reloading) {
    // The operator may mend the port or the line type before the restart is offered.
    window->SettingsDialog();
    if (window->AskYesNo("Restart Communications?", "RESTART")) requests.restart = 1;
  }
  if (requests.restart.load()) {
    requests.restart = 0;
    return ui::kRestartCommand;
  }
  // The program ends without the operator's Exit: the window tells why before it closes.
  if (!reason.empty() && !requests.exit.load() && !requests.stop.load())
    window->ShowEndReason(reason);
  return ui::kEndCommand;
}

}  // namespace shell
