#pragma once
// Every fixed time of a terminal line, one record per module, gathered for the line thread.
// The defaults are the protocol's own; tests and diagnostics shrink them.
#include <chrono>

#include "fs/filecopy.h"
#include "http/client.h"
#include "ipserver/client.h"
#include "metrics/metrics_file.h"
#include "net/ftp_client.h"
#include "protocol/xmodem.h"
#include "serial/modem.h"

namespace protocol {

// The command loop of a call.
struct CallTimings {
  int read_ms = 5000;          // one packet read; also the wait for the ACK of a transfer
  int quiet_reads_max = 6;     // a modem line quiet for more reads has lost its caller
  int reply_pause_ms = 20;     // before every reply
  int receive_pause_ms = 500;  // between the ACK and the start of a receive
};

// The call number file, held by another process, is retried this often.
struct CallNumberTimings {
  int open_attempts = 100;
  std::chrono::milliseconds retry_pause{100};
};

// The line thread itself.
struct LineThreadTimings {
  int usb_probe_ms = 1000;      // between probes for an unplugged USB cradle
  int usb_rest_ms = 3000;       // after a USB call that the terminal ended
  int modem_retry_ms = 1000;    // after a refused modem initialisation
  int modem_give_up_ms = 2000;  // before the third refusal is shown
  int repeat_report_ms = 3600000;  // a wait's unchanged error is written again after an hour
};

struct LineTimings {
  CallTimings call;
  XmodemTimings xmodem;
  fs::CopyTimings copy;
  CallNumberTimings call_number;
  std::chrono::milliseconds program_wait{5000};  // for a started program, per command
  serial::ModemTimings modem;
  LineThreadTimings line;
  net::FtpTimings ftp;
  ipserver::IpTimings ip;
  http::HttpTimings http;
  metrics::WriterTimings metrics;
};

}  // namespace protocol
