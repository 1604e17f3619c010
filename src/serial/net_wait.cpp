/*
 * Retries comm_open, pausing after each failure, until it yields a handle or a stop or reload
 * request arrives; one throttle spans the tries, so it can recognise a repeated error.
 */
#include "serial/net_wait.h"

#include <chrono>
#include <string>

#include "config/log.h"
#include "config/repeat_throttle.h"
#include "ui/requests.h"

namespace serial {

CommHandle WaitForNetPort(int port, int baud, int kind, const LineOptions& options,
                          const NetWaitTimings& timings, bool after_loss) {
  const std::chrono::milliseconds pause(timings.connect_pause_ms);
  if (after_loss) ui::WaitForStopOrReload(pause);
  if (ui::StopOrReload()) return nullptr;
  // Each wait starts afresh.
  config::RepeatThrottle repeats{std::chrono::milliseconds(timings.repeat_report_ms)};
  bool waiting = false;
  for (;;) {
    CommHandle handle = comm_open(port, baud, kind, options, &repeats);
    if (handle) return handle;
    // Tested before the log line, so an open that fails with a request pending is not announced as
    // a wait.
    if (ui::StopOrReload()) return nullptr;
    if (!waiting)
      config::LogError("Waiting For Network Cradle %s",
                       PortNetworkDevice(port, options.ports).c_str());
    waiting = true;
    ui::WaitForStopOrReload(pause);
  }
}

}  // namespace serial
