// HttpCommand: the argument tests, the connection, and the three kinds of operation
// (download, two-step upload, one request with a verdict).
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <vector>

#include "base/deadline.h"
#include "base/strprintf.h"
#include "base/unique_fd.h"
#include "base/write_all.h"
#include "fs/filecopy.h"
#include "config/log.h"
#include "fs/replacement.h"
#include "http/client.h"
#include "http/request.h"
#include "http/response.h"
#include "io/socket_transport.h"
#include "net/connect.h"
#include "net/socket.h"
#include "ui/progress.h"

namespace http {
namespace {

constexpr int kProgressRecv = 30;
constexpr int kProgressSend = 31;
// Bodies move in pieces of 64 KiB; the piece size is not seen on the wire.
constexpr size_t kPiece = 64 * 1024;
constexpr size_t kServerNameMax = 31;

// Waits ms unless the wake comes first: false when it came.
bool Pause(const io::Wake& wake, int ms) {
  const base::Deadline until = base::Deadline::In(ms);
  for (;;) {
    pollfd fd{wake.fd, POLLIN, 0};
    if (base::PollUntil(&fd, wake ? 1 : 0, until) <= 0) return true;
    if (wake.came()) return false;
  }
}

// One call's connection, with the phase rules of its transport: a request and the header
// block of its response must complete within the total time; a body must keep moving.
struct Connection {
  io::SocketTransport* link = nullptr;
  const HttpTimings* t = nullptr;
  io::Wake wake;
  bool verbose = false;

  void BeginHead() const {
    link->SetRateFloor({});
    link->SetBound(base::Deadline::In(t->head_total_ms));
  }
  void BeginBody() const {
    link->SetBound(base::Deadline::Never());
    link->SetRateFloor({t->floor_bytes, t->floor_window_ms});
  }
  bool Send(const std::string& text) const {
    return link->Send(text.data(), text.size(), t->send_ms).ok();
  }
  ResponseReader Reader() const { return ResponseReader(*link, t->receive_ms); }
};

// Reads header lines to the empty line, handing each other line to take. false when the
// response ended first.
template <typename Take>
bool ReadHeaders(ResponseReader& in, bool verbose, Take take) {
  std::string line;
  for (;;) {
    if (!in.ReadLine(&line)) return false;
    if (line.empty()) return true;
    if (verbose) config::LogInfo("%s", line.c_str());
    take(line);
  }
}

// The server's verdict from its Return-Code line. A value that is not a number (letters, an
// empty value, digits with more after them, or one no int holds) is no verdict at all: the
// response cannot be read, which a download reports as 99 too, and it must never pass for
// the 0 of success.
int ReturnCodeOf(const std::string& line) {
  long value = 0;
  if (!HeaderNumberStrict(line, "Return-Code:", &value) || value < INT_MIN || value > INT_MAX)
    return kNoConnection;
  return static_cast<int>(value);
}

int Download(const Connection& c, const RequestValues& v, const std::string& local,
             fs::Links links) {
  // The body goes beside the target, which a failed download leaves as it was.
  fs::FileReplacement out;
  if (int err = out.Open(local, fs::FileReplacement::Rules::kPlainOpen, links); err != 0) {
    config::LogError("WEB File Open Error [%d]  ", err);
    return kFileOpenFailed;
  }
  c.BeginHead();
  if (!c.Send(BuildRequest(v, Step::kOnly))) return kNoConnection;
  ResponseReader in = c.Reader();
  long length = 0;
  int return_code = 0;
  bool stated_empty = false;  // "Content-Length: 0": the body is complete before it begins
  const bool headers = ReadHeaders(in, c.verbose, [&](const std::string& line) {
    if (HeaderIs(line, "Content-Length:")) {
      length = HeaderNumber(line, "Content-Length:");
      long stated = -1;
      stated_empty = HeaderNumberStrict(line, "Content-Length:", &stated) && stated == 0;
    }
    if (HeaderIs(line, "Return-Code:")) return_code = ReturnCodeOf(line);
  });
  if (!headers) return kNoConnection;
  if (return_code != 0) return return_code;

  c.BeginBody();
  int result = 0;
  long count = 0;
  std::vector<char> piece(kPiece);
  if (length > 0) ui::ShowProgress(local, kProgressRecv, length, 0);
  // An empty body is not waited for: an HTTP/1.1 server keeps the connection open after it,
  // and a read until the close would wait out the receive time and fail.
  while (!stated_empty) {
    // A counted body is read to its length and no further: bytes a server sends past it are
    // not the file's.
    const size_t want =
        length > 0 ? std::min(piece.size(), static_cast<size_t>(length - count)) : piece.size();
    const long got = in.ReadBody(piece.data(), want);
    if (got <= 0) {
      if (length > 0) result = count == 0 ? kBodyMissing : kBodyCut;
      // A body without a length ends with the connection. One that stops coming instead (a
      // receive timed out, the body fell below the rate floor, the wake came) is cut at an
      // unknown place, not whole.
      else if (got < 0) result = kBodyCut;
      break;
    }
    const size_t n = static_cast<size_t>(got);
    if (base::WriteAll(out.fd(), piece.data(), n) != n) {
      config::LogError("WEB File Write Error [%d]  ", errno);
      result = kLocalWriteFailed;
      break;
    }
    count += static_cast<long>(n);
    if (length > 0) {
      ui::ShowProgress(local, kProgressRecv, length, count);
      if (count >= length) break;
    }
  }
  if (length > 0) ui::ShowProgress(local, kProgressRecv, length, -1);
  if (result == 0) {
    // On the disk before it replaces the earlier file: the terminal hears of success and may
    // then delete the server's copy.
    const char* step = nullptr;
    if (int err = out.Commit(step, fs::FileReplacement::Flush::kToDisk); err != 0) {
      config::LogError("WEB File Write Error [%d]  ", err);
      result = kLocalWriteFailed;
    }
  }
  return result;
}

// Opens the upload file for a shared read, waiting while another program holds it locked.
// The wake ends the wait.
base::UniqueFd OpenForBody(const Connection& c, const std::string& path, fs::Links links) {
  for (int attempt = 1;; ++attempt) {
    base::UniqueFd fd = fs::OpenFile(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK, links);
    if (!fd) break;
    if (::flock(fd.get(), LOCK_SH | LOCK_NB) == 0) return fd;
    if (errno != EWOULDBLOCK || attempt >= c.t->lock_attempts) break;
    if (!Pause(c.wake, c.t->lock_pause_ms)) {
      errno = EWOULDBLOCK;
      break;
    }
  }
  config::LogError("WEB File Open Error [%d]  ", errno);
  return base::UniqueFd();
}

int SendFileBody(const Connection& c, const std::string& local, long announced,
                 fs::Links links) {
  base::UniqueFd file = OpenForBody(c, local, links);
  if (!file) return kFileOpenFailed;
  ui::ShowProgress(local, kProgressSend, announced, 0);
  int result = 0;
  long total = 0;
  std::vector<char> piece(kPiece);
  for (;;) {
    ssize_t n;
    do n = ::read(file.get(), piece.data(), piece.size());
    while (n < 0 && errno == EINTR);
    if (n <= 0) break;
    // Each wait for room is bounded by the send time, the whole body by the rate floor: a
    // server that stops reading, or takes a byte now and then, ends the body.
    const io::NetResult sent = c.link->Send(piece.data(), static_cast<size_t>(n), c.t->send_ms);
    total += static_cast<long>(sent.count);
    ui::ShowProgress(local, kProgressSend, announced, total);
    if (sent.ok()) continue;
    result = sent.end == io::NetEnd::kFailed ? sent.error
             : sent.end == io::NetEnd::kStopped ? ECANCELED
                                                : ETIMEDOUT;
    if (c.verbose) config::LogInfo("Socket Write Error [%d]  ", result);
    break;
  }
  ui::ShowProgress(local, kProgressSend, announced, -1);
  if (total != announced) result = kBodyShort;
  return result;
}

int Upload(const Connection& c, RequestValues& v, const std::string& local, std::string* remote,
           long* call_number, fs::Links links) {
  c.BeginHead();
  if (!c.Send(BuildRequest(v, Step::kOpen))) return kUploadNoResponse;
  // A wake ends the pause; the next wait ends with it.
  (void)Pause(c.wake, c.t->step_pause_ms);
  ResponseReader in = c.Reader();
  int result = 0;
  const bool first = ReadHeaders(in, c.verbose, [&](const std::string& line) {
    if (HeaderIs(line, "Return-Code:") && result == 0) result = ReturnCodeOf(line);
    if (HeaderIs(line, "File-Name:")) {
      const std::string name = line.substr(10);
      if (name.size() > kServerNameMax)
        result = kUploadNoResponse;
      else
        *remote = v.remote = name.empty() ? name : name.substr(1);
    }
  });
  if (!first) return kUploadNoResponse;
  if (result != 0) return result;
  // The name the server gave goes into the request line too: it must be safe there.
  if (HasControlByte(v.remote)) return kControlByte;

  const long size = fs::FileSize(local);
  c.BeginBody();
  if (!c.Send(BuildRequest(v, Step::kBody, size))) return kUploadNoResponse;
  (void)Pause(c.wake, c.t->step_pause_ms);
  if (int rc = SendFileBody(c, local, size, links); rc != 0) return rc;
  c.BeginHead();
  const bool last = ReadHeaders(in, c.verbose, [&](const std::string& line) {
    if (HeaderIs(line, "Return-Code:")) result = ReturnCodeOf(line);
    if (HeaderIs(line, "Call-No:")) *call_number = HeaderNumber(line, "Call-No:");
  });
  return last ? result : kUploadNoResponse;
}

int Verdict(const Connection& c, const RequestValues& v) {
  c.BeginHead();
  if (!c.Send(BuildRequest(v, Step::kOnly))) return kNoReturnCode;
  ResponseReader in = c.Reader();
  int result = kNoReturnCode;
  ReadHeaders(in, c.verbose, [&](const std::string& line) {
    if (HeaderIs(line, "Return-Code:")) result = ReturnCodeOf(line);
  });
  return result;
}

bool IsUpload(int code) { return code == 3 || code == 4 || code == 33; }

}  // namespace

int HttpClient::Command(bool verbose, int code, const std::string& host,
                        const std::string& port, const std::string& user, std::string local,
                        std::string* remote, std::string* reply, fs::Links links) {
  if (code == kListing) {
    if (local.empty()) local = "ftpdir";
    if (remote->empty()) *remote = local;
  }
  int result = 0;
  if (host.empty()) result = kNoHost;
  if (port.empty()) result = kNoPort;
  if (local.empty()) result = kNoLocalPath;
  if (remote->empty() && code != kDelete && code != kExec && code != kUploadNamedByServer)
    result = kNoRemoteName;
  if (IsUpload(code) && fs::FileSize(local) == 0) result = kNoFileToSend;
  // Values that reach the request: none may hold a line break or another control byte.
  if (result == 0 && (HasControlByte(user) || HasControlByte(*remote) ||
                      (code >= kCopy && code <= kExec && HasControlByte(local))))
    result = kControlByte;
  if (result != 0) {
    config::LogEventF(config::kSeverityError, result, "WEB ERROR EXIT RC: %d ", result);
    *reply = base::StrPrintf("ERROR: %d", result);
    return result;
  }
  if (verbose) {
    config::LogInfo("HOST: %s ", host.c_str());
    config::LogInfo("PORT: %s ", port.c_str());
    config::LogInfo("USER: %s ", user.c_str());
    config::LogInfo("OPTION: %d ", code);
    config::LogInfo("LOCAL FILE: [%s] ", local.c_str());
    config::LogInfo("REMOTE FILE: [%s] ", remote->c_str());
  }

  // The connect is bounded by the system's own time; the wake ends it too.
  net::Connected connected;
  net::SockError error;
  // With TLS a refused handshake is a failed connect: its log line names the reason.
  if (net::ConnectTransport(host, port, wake_, 0, &connected, &error) != net::kSockOk ||
      (tls_.on() && tls_.Start(host, port, timings_.receive_ms, &connected.transport) != 0)) {
    *reply = base::StrPrintf("WEB RETURN: %d", kNoConnection);
    return kNoConnection;
  }
  const Connection c{connected.transport.get(), &timings_, wake_, verbose};
  RequestValues v;
  (void)net::SockLocalAddress(c.link->fd(), &v.host_address);
  v.user = user;
  v.local = local;
  v.remote = *remote;
  v.code = code;
  long call_number = 0;
  switch (code) {
    case kListing:
    case kFetch:
      result = Download(c, v, local, links);
      break;
    case kUploadOrder:
    case kUploadFile:
    case kUploadNamedByServer:
      result = Upload(c, v, local, remote, &call_number, links);
      break;
    case kCopy:
    case kAppend:
    case kDelete:
    case kExec:
      result = Verdict(c, v);
      break;
    default:
      result = kUnknownCode;
  }
  *reply = call_number != 0 ? base::StrPrintf("WEB RETURN: %d,CALL,%ld", result, call_number)
                            : base::StrPrintf("WEB RETURN: %d", result);
  return result;
}

}  // namespace http
