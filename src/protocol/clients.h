#pragma once
// The network clients of one line (the FTP relay, the IP relay, the HTTP client): made when
// the line starts, with the line's settings and times and the stop request as their wake, and
// reached by every call's handlers through the call. Nothing of them is process-wide, so a
// dialog or the burst thread that talks to a server makes clients of its own and never waits
// for a line's.
#include "config/settings.h"
#include "config/startup.h"
#include "http/client.h"
#include "io/wake.h"
#include "ipserver/relay.h"
#include "metrics/line_record.h"
#include "metrics/metrics_file.h"
#include "net/ftp_relay.h"
#include "protocol/timings.h"
#include "ui/requests.h"

namespace protocol {

// The fixed active data port of a line's FTP session: a numbered line has its own, 8000 and
// its number; else the setting ftpdataport (0: the 8000-8999 rotation).
inline int LineDataPort(const config::Settings& settings) {
  const int line = config::Startup().line_number;
  return line != 0 ? 8000 + line : settings.ftpdataport;
}

struct LineClients {
  LineClients(const config::Settings& settings, const LineTimings& timings)
      : ftp(timings.ftp, StopWake()), ip(timings.ip, StopWake(), &ftp),
        http(timings.http, StopWake()) {
    ftp.SetDefaults(settings.host, settings.user, settings.password);
    ftp.SetRegister(settings.workdir, settings.lastftpsend != 0, config::Startup().line_number,
                    settings.access);
    ftp.session().SetDataPort(LineDataPort(settings));
    const io::TlsSettings checks{settings.tlscafile, settings.tlspin};
    ftp.session().SetTls(net::TlsClient(settings.ftptls != 0, checks));
    ip.SetTls(net::TlsClient(settings.iptls != 0, checks));
    http.SetTls(net::TlsClient(settings.webtls != 0, checks));
  }
  LineClients(const LineClients&) = delete;
  LineClients& operator=(const LineClients&) = delete;

  // The line's FTP relay with its session; its connection ends with each call.
  net::FtpRelay ftp;

  // The IP relay: its connection stays open from one call to the next.
  ipserver::IpRelay ip;

  // The WEB verb's client; each of its commands opens a connection of its own.
  http::HttpClient http;

  // The relays' verbose switch (debug level 2): every FTP command sets it from the debug
  // level, and the IP relay follows it, off until the first FTP command of the line.
  bool relay_verbose = false;

  // What the line has done, for its metrics file: the handlers count into it.
  metrics::LineRecord metrics;
  // The line's metrics file while it writes one (set by the line thread), else nullptr.
  metrics::MetricsFile* metrics_file = nullptr;

 private:
  // What ends the clients' network waits: the stop request (SIGTERM, Exit, a restart).
  static io::Wake StopWake() { return io::Wake{ui::StopWakeFd(), &ui::StopCame}; }
};

}  // namespace protocol
