#include "protocol/line_thread.h"

#include <chrono>
#include <ctime>
#include <string>

#include "config/leftovers.h"
#include "config/log.h"
#include "config/port_map.h"
#include "config/settings.h"
#include "config/startup.h"
#include "protocol/call.h"
#include "protocol/call_number.h"
#include "protocol/cradle_connect.h"
#include "protocol/clients.h"
#include "protocol/programs.h"
#include "protocol/xmodem.h"
#include "serial/comm.h"
#include "serial/modem.h"
#include "serial/net_wait.h"
#include "ui/requests.h"
#include "ui/window.h"

namespace protocol {
namespace {

using std::chrono::milliseconds;

void Info(const char* text) { config::LogEvent(text, config::kSeverityInfo, 0); }

// port: the line's port as serial::PortShown names it (its number, or the device in use).
void LogLineSettings(const config::Settings& s, const std::string& port) {
  config::LogInfo("COMMPORT = %s", port.c_str());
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
  clients.metrics.SetUp(true);
  int result = DoCall(port, s, t, LineCommands(), &clients);
  clients.ftp.CloseIfOpen();
  clients.metrics.CallEnded(std::time(nullptr));
  if (clients.metrics_file) clients.metrics_file->WriteSoon();
  return result;
}

int LineKind(const config::Settings& s) {
  if (s.modemline) return serial::kKindDirect;
  return s.connect == config::kConnectUsb    ? serial::kKindUsb
         : s.connect == config::kConnectIrda ? serial::kKindIrda
                                             : serial::kKindDirect;
}

serial::CommHandle OpenLine(const config::Settings& s, const serial::LineOptions& options) {
  serial::CommHandle port = serial::comm_open(s.commport, s.baudrate, LineKind(s), options);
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
    clients.metrics.SetUp(false);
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

// The modem cycle: initialise, wait for a caller, serve the call, hang up, and initialise
// again, so that every call begins with a freshly set-up modem. Returns as LineThread does.
// With reconnects (a network cradle), a lost port returns at once, still open, for the
// caller to connect again; a local port goes on through the cycle's own failures.
int ServeModem(serial::CommHandle& port, const config::Settings& s, const LineTimings& t,
               LineClients& clients, bool reconnects) {
  auto lost = [&] { return reconnects && port->lost(); };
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
      if (lost()) return 0;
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
        if (ui::Window* w = ui::MainWindow()) w->MessageBox("MODEM INIT FAILED", "WM_MODEM");
        serial::comm_close(port);
        return -1;
      }
      ui::WaitForStop(milliseconds(t.line.modem_retry_ms));
      continue;
    }
    failures = 0;
    int waited = serial::modem_wait_call(*port, numbering, t.modem);
    if (lost()) return 0;
    if (waited == serial::kModemStopped) {
      serial::modem_hangup(*port, t.modem, false);
      serial::comm_close(port);
      return 0;
    }
    if (waited != serial::kModemConnected) continue;  // rang without CONNECT: start afresh
    int result = ServeCall(*port, s, t, clients);
    if (lost()) return 0;
    serial::modem_hangup(*port, t.modem);
    if (result == kCallStopped) {
      serial::comm_close(port);
      return 0;
    }
  }
}

// Serves an open port as its kind asks; the port is closed on return unless reconnects is
// set and it was lost.
int ServeOpenLine(serial::CommHandle& port, const config::Settings& s, const LineTimings& t,
                  LineClients& clients, bool reconnects) {
  clients.metrics.SetUp(true);  // a modem line waiting for a caller too
  if (s.modemline) return ServeModem(port, s, t, clients, reconnects);
  ServeCall(*port, s, t, clients);
  if (!reconnects || !port->lost()) serial::comm_close(port);
  return 0;
}

// A network cradle's connection can go as an unplugged USB cradle goes, and come back: the
// device server restarts, or its network fails for a while. A lost connection is waited for
// quietly and taken up again as the line it was.
int ServeNetwork(const config::Settings& s, const serial::LineOptions& options,
                 const LineTimings& t, LineClients& clients) {
  const serial::NetWaitTimings wait{t.line.usb_probe_ms, t.line.repeat_report_ms};
  for (bool after_loss = false;; after_loss = true) {
    clients.metrics.SetUp(false);  // waiting for the device server until the port is open
    serial::CommHandle port =
        serial::WaitForNetPort(s.commport, s.baudrate, LineKind(s), options, wait, after_loss);
    if (!port) return 0;
    const int result = ServeOpenLine(port, s, t, clients, true);
    if (!port || !port->lost()) return result;
    serial::comm_close(port);
  }
}

}  // namespace

int LineThread(const config::Settings& s, const LineTimings& t) {
  SetCurrentCallNumber(0);
  ClearPendingProgram();  // a program of an earlier session is no longer watched
  ui::ClearStopForNewWorker();
  config::PortMap ports = config::ReadPortMap(s.inipath);
  const std::string network_device = serial::PortNetworkDevice(s.commport, ports);
  LogLineSettings(s, serial::PortShown(s.commport, ports));
  LineClients clients(s, t);
  const serial::LineOptions options =
      WithCradleConnector(serial::LineOptionsFrom(s, std::move(ports)));
  // The line's metrics file, written by a thread of its own while the line runs and removed
  // when the line ends.
  metrics::MetricsFile metrics_file(
      s.metricsdir, metrics::LineOfThisProgram(),
      {serial::PortDevicePath(s.commport, options), DOCKRUN_VERSION, metrics::ProcessStartTime()},
      clients.metrics, t.metrics);
  clients.metrics_file = &metrics_file;
  config::RemoveLeftoversOfEarlierRuns(s);
  BuildCrcTable();

  const bool usb = s.connect == config::kConnectUsb && !s.modemline;
  if (usb && !network_device.empty()) {
    // A USB cradle is found by its local USB identity; a device server has none.
    config::LogError("USB CONNECT NEEDS A LOCAL PORT: %s", network_device.c_str());
    if (ui::Window* w = ui::MainWindow()) w->MessageBox("COMM OPEN FAILED", "COMM OPEN");
    return -1;
  }
  if (usb) return ServeUsb(s, options, t, clients);
  if (!network_device.empty()) {
    // A device that is no HOST:PORT would never connect: named once, and the line ends.
    serial::NetDevice net;
    if (serial::ParseNetDevice(network_device, &net) != 0) {
      config::LogError("Comm Device Error: not HOST:PORT: %s", network_device.c_str());
      if (ui::Window* w = ui::MainWindow()) w->MessageBox("COMM OPEN FAILED", "COMM OPEN");
      return -1;
    }
    return ServeNetwork(s, options, t, clients);
  }

  serial::CommHandle port = OpenLine(s, options);
  if (!port) return NotOpened();
  const int result = ServeOpenLine(port, s, t, clients, false);
  serial::comm_close(port);
  return result;
}

}  // namespace protocol
