#pragma once
// The network clients of one line (the FTP relay, the IP relay, the HTTP client): made when
// the line starts, with the line's settings and times and the stop request as their wake, and
// reached by every call's handlers through the call. Nothing of them is process-wide, so a
// dialog or the burst thread that talks to a server makes clients of its own and never waits
// for a line's.
#include "config/settings.h"
#include "http/client.h"
#include "protocol/timings.h"
#include "ui/requests.h"

namespace protocol {

struct LineClients {
  LineClients(const config::Settings& settings, const LineTimings& timings)
      : http(timings.http, io::Wake{ui::StopWakeFd(), &ui::StopCame}) {
    (void)settings;
  }
  LineClients(const LineClients&) = delete;
  LineClients& operator=(const LineClients&) = delete;

  // The relays' verbose switch (debug level 2): every FTP command sets it from the debug
  // level, and the IP relay follows it, off until the first FTP command of the line.
  bool relay_verbose = false;

  // The WEB verb's client; each of its commands opens a connection of its own.
  http::HttpClient http;
};

}  // namespace protocol
