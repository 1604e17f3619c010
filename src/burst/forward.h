#pragma once
// What happens to a complete stream file: kept, appended to the collecting file, or handed to
// an HTTP or FTP server. A stream file goes only once it is where it was meant to go.
#include <string>

#include "burst/burst.h"
#include "http/client.h"

namespace config {
struct Settings;
}
namespace net {
class FtpSession;
}

namespace burst {

// Where destination 2 sends a stream: an FTP server when iphost begins with "*" and there is
// a remote file stem, else an HTTP server.
struct Server {
  std::string host;
  bool ftp = false;
};

Server ServerOf(const BurstSettings& b);

// True when the destination does something with a stream file (and may take a while).
bool Forwards(const BurstSettings& b);

// Forwards the stream file of call number call by destination; an FTP server is reached
// through the burst thread's own session ftp, a web server through its HTTP client web.
// Returns 0 when the file went where it was meant to go (or stays by design), else the
// failed result; with resend on a server's failure asks nothing, the caller queues the file.
int Forward(const config::Settings& s, const BurstSettings& b, const Server& server,
             const std::string& file, long call, net::FtpSession& ftp, http::HttpClient& web);

}  // namespace burst
