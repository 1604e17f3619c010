#include "protocol/line_thread.h"

#include <chrono>
#include <string>

#include "config/leftovers.h"
#include "config/log.h"
#include "config/port_map.h"
#include "config/settings.h"
#include "config/startup.h"
#include "protocol/call.h"
#include "protocol/call_number.h"
#include "protocol/clients.h"
#include "protocol/programs.h"
#include "protocol/xmodem.h"
#include "serial/comm.h"
#include "serial/modem.h"
#include "ui/requests.h"
#include "ui/window.h"

namespace protocol {
namespace {

using std::chrono::milliseconds;

void Info(const char* text) { config::LogEvent(text, config::kSeverityInfo, 0); }

void LogLineSettings(const config::Settings& s) {
  config::LogInfo("COMMPORT = %d", s.commport);
  config::LogInfo("BAUD = %d", s.baudrate);
  config::LogInfo("INTER CHAR DELAY = %d", s.interchardelay);
  if (s.modemline)
    Info("MODEM DEVICE");
  else if (s.connect == config::kConnectUsb)
    Info("USB CONNECT");
  else if (s.connect == config::kConnectIrda)
    Info("IRDA DEVICE");
  else
    Info("DIRECT CONNECT");
  if (s.modemline) {
    if (!s.init1.empty()) config::LogInfo("MODEM INIT 1:%s", s.init1.c_str());
    if (!s.init2.empty()) config::LogInfo("MODEM INIT 2:%s", s.init2.c_str());
    if (!s.init3.empty()) config::LogInfo("MODEM INIT 3:%s", s.init3.c_str());
  }
  if (s.altreadport) Info("ALT READPORT");
  if (s.smallblock) Info("SMALL BLOCK");
  if (s.passive) Info("FTP PASSIVE MODE ON");
  const int data_port = LineDataPort(s);
  if (data_port != 0) config::LogInfo("FIXED FTP CLIENT DATA PORT: %d ", data_port);
  if (s.lastftpsend) Info("LAST FTP SEND FLAG ON");
  if (s.access.confined) {
    const std::string roots = fs::RootsText(s.access);
    config::LogInfo("ACCESS ROOTS: %s", roots.empty() ? "(none: no path is allowed)" : roots.c_str());
  }
  if (s.access.all_disabled || !s.access.disabled.empty())
    config::LogInfo("DISABLED VERBS: %s", fs::DisabledText(s.access).c_str());
  if (config::Verbose()) Info("VERBOSE MODE");
}

// One call; an FTP connection the call opened ends with it.
int ServeCall(serial::CommPort& port, const config::Settings& s, const LineTimings& t,
              LineClients& clients) {
  int result = DoCall(port, s, t, LineCommands(), &clients);
  clients.ftp.CloseIfOpen();
  return result;
}

serial::CommHandle OpenLine(const config::Settings& s, const serial::LineOptions& options) {
  int kind = s.connect == config::kConnectUsb    ? serial::kKindUsb
             : s.connect == config::kConnectIrda ? serial::kKindIrda
                                                 : serial::kKindDirect;
  if (s.modemline) kind = serial::kKindDirect;
  serial::CommHandle port = serial::comm_open(s.commport, s.baudrate, kind, options);
  // A stop that ended the opening (the infrared cradle's hunt) is no failure of the port.
  if (!port && !ui::ProcessRequests().stop.load())
    if (ui::Window* w = ui::MainWindow()) w->MessageBox("COMM OPEN FAILED", "COMM OPEN");
  return port;
}

// The line's result when its port did not open: a stop during the opening ends it as a stop.
int NotOpened() { return ui::ProcessRequests().stop.load() ? 0 : -1; }

// A USB cradle's port exists only while the cradle is plugged in: wait for it, serve one
// call, close, and wait again.
int ServeUsb(const config::Settings& s, const serial::LineOptions& options,
             const LineTimings& t, LineClients& clients) {
  // Between calls a restart asked for (SIGHUP) ends the line as a stop does.
  for (;;) {
    if (ui::StopOrReload()) return 0;
    config::LogError("Waiting For Virtual USB");
    // The same error at every probe is written once, then when it changes or, failing that,
    // once per interval with its count. Each wait starts afresh.
    config::RepeatThrottle repeats(milliseconds(t.line.repeat_report_ms));
    while (serial::comm_probe(s.commport, options, &repeats) != 0) {
      if (ui::StopOrReload()) return 0;
      ui::WaitForStopOrReload(milliseconds(t.line.usb_probe_ms));
    }
    serial::CommHandle port = OpenLine(s, options);
    if (!port) return NotOpened();
    int result = ServeCall(*port, s, t, clients);
    serial::comm_close(port);
    if (result == kCallStopped) {
      if (ui::StopOrReload()) return 0;
      ui::WaitForStopOrReload(milliseconds(t.line.usb_rest_ms));
    }
  }
}

}  // namespace

int LineThread(const config::Settings& s, const LineTimings& t) {
  SetCurrentCallNumber(0);
  ClearPendingProgram();  // a program of an earlier session is no longer watched
  ui::ClearStopForNewWorker();
  LogLineSettings(s);
  LineClients clients(s, t);
  config::RemoveLeftoversOfEarlierRuns(s);
  BuildCrcTable();
  serial::LineOptions options = serial::LineOptionsFrom(s, config::ReadPortMap(s.inipath));

  if (s.connect == config::kConnectUsb && !s.modemline) return ServeUsb(s, options, t, clients);

  serial::CommHandle port = OpenLine(s, options);
  if (!port) return NotOpened();
  if (s.modemline) {
    // The modem cycle: initialise, wait for a caller, serve the call, hang up, and initialise
    // again, so that every call begins with a freshly set-up modem.
    const serial::CallNumbering numbering{[] { SetCurrentCallNumber(0); },
                                          [&t] { TakeCallNumber(t.call_number); }};
    int failures = 0;
    for (;;) {
      // A call has ended (and was hung up): a restart asked for meanwhile happens now.
      if (ui::ProcessRequests().reload.load()) {
        serial::comm_close(port);
        return 0;
      }
      if (serial::modem_init(*port, s.init1, s.init2, s.init3, t.modem) != 0) {
        // After a stop the replies were waited for only while the line stayed busy: a refusal
        // then says nothing about the modem. The line ends as on a stop while waiting.
        if (ui::ProcessRequests().stop.load()) {
          serial::modem_hangup(*port, t.modem, false);
          serial::comm_close(port);
          return 0;
        }
        if (++failures >= 3) {
          config::LogInfo("MODEM INIT FAILED");
          ui::WaitForStop(milliseconds(t.line.modem_give_up_ms));
          if (ui::Window* w = ui::MainWindow())
            w->MessageBox("MODEM INIT FAILED", "WM_MODEM");
          serial::comm_close(port);
          return -1;
        }
        ui::WaitForStop(milliseconds(t.line.modem_retry_ms));
        continue;
      }
      failures = 0;
      int waited = serial::modem_wait_call(*port, numbering, t.modem);
      if (waited == serial::kModemStopped) {
        serial::modem_hangup(*port, t.modem, false);
        serial::comm_close(port);
        return 0;
      }
      if (waited != serial::kModemConnected) continue;  // rang without CONNECT: start afresh
      int result = ServeCall(*port, s, t, clients);
      serial::modem_hangup(*port, t.modem);
      if (result == kCallStopped) {
        serial::comm_close(port);
        return 0;
      }
    }
  }
  ServeCall(*port, s, t, clients);
  serial::comm_close(port);
  return 0;
}

}  // namespace protocol
