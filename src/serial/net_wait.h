#pragma once
// The quiet wait for a network cradle: its device server restarts, or its network fails for a
// while, and the line is taken up again as it was once the server takes a connect. The
// terminal lines and the burst line share it.
#include "serial/comm.h"

namespace serial {

struct NetWaitTimings {
  int connect_pause_ms = 1000;     // between two connects
  int repeat_report_ms = 3600000;  // an unchanged connect error is written again after this
};

// Opens port with kind at baud (comm_open) on its network cradle, connecting again after each
// failure until one succeeds. The wait is named once ("Waiting For Network Cradle"), and the
// same connect error once, then when it changes or, failing that, once per interval with its
// count. after_loss: the port was just lost; a device server that is shutting down may still
// take a connect it then resets, so the first connect waits a pause too. nullptr when a stop
// or restart request ended the wait.
CommHandle WaitForNetPort(int port, int baud, int kind, const LineOptions& options,
                          const NetWaitTimings& timings, bool after_loss);

}  // namespace serial
