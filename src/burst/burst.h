#pragma once
// Burst receive: the operating mode in which the PC only listens. A device sends raw data
// unasked; the bytes are cut into streams at pauses, each stream is stored in a numbered file
// in the working directory, and the file is then kept, appended to one collecting file, or
// handed to a server.
#include <cstddef>
#include <cstdint>
#include <string>

#include "burst/resend_queue.h"
#include "net/ftp_client.h"
#include "http/client.h"
#include "metrics/metrics_file.h"
#include "serial/comm.h"
#include "serial/net_wait.h"

namespace config {
struct Settings;
}

namespace burst {

// Values of the burst.ini key destination.
inline constexpr int kDestinationLocal = 0;
inline constexpr int kDestinationLocalAppend = 1;
inline constexpr int kDestinationServer = 2;

struct BurstSettings {
  // From burst.ini in the working directory, section [setup].
  int parity = 0;  // 1 odd, 2 even, anything else none
  int databits = 8;
  int stopbits = 1;
  int destination = kDestinationLocal;
  int filterstxetx = 1;
  int httpretry = 1;
  int rawpathname = 0;
  // From the main INI file, section [setup].
  std::string iphost;
  std::string ipport;  // "80" when empty
  std::string ipuser;
  std::string iptank;
  // From burst.ini again: the FTP server's control port; 0 keeps the FTP client's current
  // port (21 unless something set another).
  int ftpport = 0;
  // From burst.ini: TLS for forwarding to FTP and to HTTP (yes/no, default no); the checks
  // are the main INI file's tlscafile and tlspin, as for the lines.
  int ftptls = 0;
  int webtls = 0;
  std::string tlscafile;
  std::string tlspin;
  // From burst.ini: a stream file that a server did not take is queued and sent again while
  // the line is quiet, in place of the retry question (yes/no, default no).
  int resend = 0;
};

// Reads burst.ini in workdir (which ends in "/" or is empty) and the four server texts of the
// main INI file at inipath. Every field starts from its default.
BurstSettings LoadBurstSettings(const std::string& workdir, const std::string& inipath);
// The same for the shared settings record (the Burst Config dialog); an empty workdir is the
// home directory, as the burst thread has it.
BurstSettings LoadBurstSettings();

// The line options of a burst line: the worker's, with the framing of burst.ini.
serial::LineOptions BurstLineOptions(const config::Settings& settings, const BurstSettings& b);

// The collecting file of Local Append: iptank as written with rawpathname, else in workdir.
std::string CollectingFile(const std::string& workdir, const BurstSettings& b);

// The file that holds the stream with this call number: workdir + "krvburst.00042".
std::string StreamFileName(const std::string& workdir, long call_number);

// Appends len bytes to path, creating it when absent; the file is locked while it is open.
// 1 when every byte was written, 0 otherwise (logged).
int AppendBytes(const std::string& path, const uint8_t* data, size_t len);

// The times of the receive loop: a read while no stream has begun (the stop request is
// looked at between reads), and the silence that ends a stream; and those of the HTTP client
// that forwards streams.
struct BurstTimings {
  int idle_read_ms = 5000;
  int stream_gap_ms = 1000;
  net::FtpTimings ftp;  // the FTP forwarding's, the line's own times
  http::HttpTimings http;
  serial::NetWaitTimings net_wait;  // a network cradle's reconnect, the line's own times
  metrics::WriterTimings metrics;  // the metrics file's
  ResendTimings resend;  // the waits between tries of the resend queue
};

// The burst thread's main procedure. -1 when the port cannot be opened or a local port is
// lost, 0 after a stop or restart request. A network cradle's port is waited for instead.
int BurstReceive(const config::Settings& settings, const BurstTimings& timings = {});

}  // namespace burst
