// Data transfers: a listing, a retrieve or a store on a new data connection each, passive
// (PASV; we connect to the server) or active (PORT; the server connects to a port we listen
// on), and the server-side copy commands, which need none. On an IPv6 control connection
// the extended forms EPSV and EPRT take their place: PASV and PORT carry IPv4 addresses
// only. An IPv4 connection keeps PASV and PORT.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "base/nocase.h"
#include "base/strprintf.h"
#include "base/write_all.h"
#include "config/log.h"
#include "net/connect.h"
#include "net/ftp_client.h"
#include "net/socket.h"
#include "ui/progress.h"

namespace net {
namespace {

constexpr int kProgressFtpRecv = 20;
constexpr int kProgressFtpSend = 21;
constexpr int kFirstDataPort = 8000;
constexpr int kLastDataPort = 8999;
// Data moves in larger blocks than replies: the block size is not seen on the wire, and each
// block costs a receive, a write and a progress update. A fetch takes up to 1 MiB a receive,
// so that the file is written in few large pieces; a store reads and sends 64 KiB at a time,
// which a server takes faster than larger pieces, and faster than the page-cache pages that
// sendfile would hand the socket (measured with bench/ftp.sh against a server on the same
// machine: a store by sendfile took about 1.4 times as long).
constexpr size_t kFetchBlock = 1024 * 1024;
constexpr size_t kStoreBlock = 64 * 1024;

// The log code of a data receive or send that ended short, as the socket layer numbered it.
int NetCode(const io::NetResult& r, int failed) {
  return r.end == io::NetEnd::kClosed ? kSockOk : failed;
}

}  // namespace

void FtpSession::CloseData() {
  KeepDataSession();
  data_tls_ = nullptr;
  data_.reset();
  listener_.reset();
}

// A transfer ended without its final reply: whatever the server still says about it (its
// answer to ABOR and to the disk-full line, a late 425 or 226) would otherwise be read as
// the reply to the next command. ABOR and the disk-full line go as they always did; a NOOP
// after them marks the end: everything up to its 200 belongs to the abandoned transfer.
// When the replies do not come in time the control connection is closed instead, so that
// the next command opens afresh.
void FtpSession::Resync(Abandon how) {
  CloseData();
  if (!connected_) return;
  bool sent = true;
  if (how != Abandon::kQuiet) sent = SendLine("ABOR\r\n");
  if (sent && how == Abandon::kDiskFull) sent = SendLine("452 Disk full error.\r\n");
  if (sent) sent = SendLine("NOOP\r\n");
  const base::Deadline until = base::Deadline::In(timings_.resync_ms);
  while (sent && !until.Passed()) {
    int code = 0;
    const int cls = ReadReply(&code, 112, until);
    if (cls == kReplyUnreadable) break;
    if (code == 200) return;
  }
  config::LogInfo("FTP:Control connection closed: the replies after the transfer did not come");
  Disconnect();
}

// Opens the passive data connection to the control connection's server at port.
bool FtpSession::OpenPassive(const std::string& port) {
  Connected made;
  SockError error;
  if (ConnectTransport(server_, port, wake_, timings_.connect_ms, &made, &error) != kSockOk) {
    config::LogInfo("Passive connect err: [%s] Port %s", server_.c_str(), port.c_str());
    return false;
  }
  data_ = std::move(made.transport);
  return true;
}

// Waits for the server's connection on the listening port of an active transfer. Only the
// control connection's server may connect: a connection from any other address is closed
// and logged, and the wait goes on within the same accept time (as passive mode never
// follows the address of a PASV reply, data never comes from a stranger).
bool FtpSession::AcceptActive() {
  const base::Deadline until = base::Deadline::In(timings_.accept_ms);
  for (;;) {
    pollfd fds[2] = {{listener_.get(), POLLIN, 0}, {wake_.fd, POLLIN, 0}};
    const nfds_t count = wake_ ? 2 : 1;
    const int r = base::PollUntil(fds, count, until);
    const bool stopped = r > 0 && count == 2 && (fds[1].revents & POLLIN) && wake_.came();
    if (r <= 0 || stopped) break;
    // The wake's descriptor may hold a readiness left over from an earlier request, which
    // came() has cleared: the wait goes on to its deadline.
    if (!(fds[0].revents & POLLIN)) continue;
    sockaddr_storage peer{};
    socklen_t len = sizeof peer;
    base::UniqueFd fd(::accept4(listener_.get(), reinterpret_cast<sockaddr*>(&peer), &len,
                                SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!fd) {
      if (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED) continue;
      break;
    }
    const sockaddr* from = reinterpret_cast<const sockaddr*>(&peer);
    HostAddress server;
    if (!ParseLiteral(server_, 0, &server) || !SameAddress(from, server.addr())) {
      config::LogError("FTP:Data connection from %s refused: not the server %s",
                       AddressText(from).c_str(), server_.c_str());
      continue;
    }
    listener_.reset();
    data_ = std::make_unique<io::SocketTransport>(std::move(fd));
    data_->SetWake(wake_);
    return true;
  }
  config::LogInfo("remote host connect error");
  listener_.reset();
  return false;
}

// PASV or PORT, as the connection's mode asks; port gets the passive data port.
bool FtpSession::PrepareData(std::string* port) { return passive_ ? Pasv(port) == 0 : Port() == 0; }

namespace {

// The server's address is numeric (HostAddress::text): an IPv6 one holds a colon.
bool IsIpv6(const std::string& numeric) { return numeric.find(':') != std::string::npos; }

}  // namespace

int FtpSession::Pasv(std::string* port) {
  const bool extended = IsIpv6(server_);
  if (!SendLine(extended ? "EPSV\r\n" : "PASV\r\n")) {
    config::LogError("passive command error");
    return -1;
  }
  int code = 0;
  ReadReply(&code, 106);
  if (code != (extended ? 229 : 227)) {
    config::LogInfo("Passive CMD error %d", code);
    return -1;
  }
  return extended ? FtpEpsvPort(reply_.c_str(), port) : FtpPasvPort(reply_.c_str(), port);
}

int FtpEpsvPort(const char* line, std::string* port) {
  const char* open = std::strchr(line, '(');
  if (!open || open[1] < '!' || open[1] > '~') return -1;
  const char d = open[1];
  // (d d d port d): the network protocol and the address between the first three are empty.
  if (open[2] != d || open[3] != d) return -1;
  const char* p = open + 4;
  long value = 0;
  int digits = 0;
  for (; *p >= '0' && *p <= '9' && digits < 6; ++p, ++digits) value = value * 10 + (*p - '0');
  if (digits == 0 || *p != d || value < 1 || value > 65535) return -1;
  *port = std::to_string(value);
  return 0;
}

int FtpPasvPort(const char* line, std::string* port) {
  // The port is the fifth and sixth number; the address before them is not used.
  const char* p = line;
  for (int commas = 0; commas < 4; ++p) {
    if (*p == '\0') return -1;
    if (*p == ',') ++commas;
  }
  long p1 = std::strtol(p, nullptr, 10);
  const char* fifth = std::strchr(p, ',');
  if (!fifth) return -1;
  long p2 = std::strtol(fifth + 1, nullptr, 10);
  // Numbers too large for a long name no port either; their sum must not overflow.
  long port_number = 0;
  if (__builtin_mul_overflow(p1, 256L, &port_number) ||
      __builtin_add_overflow(port_number, p2, &port_number))
    return -1;
  *port = std::to_string(port_number);
  return 0;
}

int FtpSession::Port() {
  if (!control_) return -1;
  int port = fixed_data_port_;
  if (port == 0) {
    port = next_data_port_;
    next_data_port_ = port >= kLastDataPort ? kFirstDataPort : port + 1;
  }
  // This PC's address as the server sees it: the local end of the control connection.
  std::string local;
  if (SockLocalAddress(control_->fd(), &local) != 0) return -1;
  int listening = kNoSocket;
  const int rc = SockListen(&listening, local, std::to_string(port));
  if (rc != kSockOk) {
    std::printf("sock ERR:%d\n", rc);
    std::fflush(stdout);
    return -1;
  }
  listener_.reset(listening);
  std::string command;
  if (IsIpv6(local)) {
    // The listen above is on the control connection's own local address, so the family of
    // the data connection is the control connection's.
    command = base::StrPrintf("EPRT |2|%s|%d|\r\n", local.c_str(), port);
  } else {
    for (char& ch : local)
      if (ch == '.') ch = ',';
    command = base::StrPrintf("PORT %s,%u,%u\r\n", local.c_str(), static_cast<unsigned>(port / 256),
                              static_cast<unsigned>(port % 256));
  }
  if (!SendLine(command)) {
    CloseData();
    return -1;
  }
  int code = 0;
  ReadReply(&code, 100);
  if (code != 200) {
    CloseData();
    return -1;
  }
  return 0;
}

long FtpReplySize(const std::string& line) {
  size_t close = line.find(')');
  if (close == std::string::npos) return 0;
  size_t open = line.rfind('(', close);
  if (open == std::string::npos || close - open >= 256) return 0;
  std::string_view group(line.data() + open, close - open);
  if (!base::ContainsNoCase(group, "bytes")) return 0;
  long value = 0;
  for (size_t i = open + 1; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i)
    if (value < 100000000000L) value = value * 10 + (line[i] - '0');
  return value;
}

int FtpSession::Retrieve(const std::string& name, FtpFetch fetch, int local_fd) {
  if (!connected_) return kTransferNotStarted;
  std::string port;
  if (!PrepareData(&port)) return kTransferNotStarted;
  if (passive_ && !OpenPassive(port)) return kTransferFailed;
  const std::string command =
      fetch == FtpFetch::kListing ? std::string("LIST\r\n") : "RETR " + name + "\r\n";
  if (!SendLine(command)) {
    CloseData();
    return kTransferFailed;
  }
  int code = 0;
  ReadReply(&code, 102);
  if (code != 150 && code != 125) {
    config::LogInfo("Response error %d", code);
    CloseData();
    return kTransferFailed;
  }
  const long size = FtpReplySize(reply_);
  if (size != 0) ui::ShowProgress(name, kProgressFtpRecv, size, 0);
  // Every way out ends the progress display that was started.
  auto end_progress = [&] {
    if (size != 0) ui::ShowProgress(name, kProgressFtpRecv, size, -1);
  };
  if (!passive_ && !AcceptActive()) {
    end_progress();
    Resync(Abandon::kQuiet);
    return kTransferFailed;
  }
  if (!StartDataTls()) {
    end_progress();
    Resync(Abandon::kAbort);
    return kTransferFailed;
  }
  data_->SetRateFloor({timings_.floor_bytes, timings_.floor_window_ms});
  const std::unique_ptr<char[]> block(new char[kFetchBlock]);
  long total = 0;
  for (;;) {
    const io::NetResult r = data_->Receive(block.get(), kFetchBlock, timings_.data_ms);
    if (r.end == io::NetEnd::kClosed) break;
    if (!r.ok()) {
      config::LogEvent("srv_read error = bytes:0", config::kSeverityInfo, NetCode(r, kSockRecv));
      end_progress();
      Resync(Abandon::kAbort);
      return kTransferNotStarted;
    }
    if (base::WriteAll(local_fd, block.get(), r.count) != r.count) {
      end_progress();
      Resync(Abandon::kDiskFull);
      return kTransferNotStarted;
    }
    total += static_cast<long>(r.count);
    if (size != 0) ui::ShowProgress(name, kProgressFtpRecv, size, total);
  }
  end_progress();
  CloseData();
  ReadReply(&code, 103);
  return code == 226 || code == 250 ? kTransferDone : kTransferFailed;
}

int FtpSession::Store(const std::string& name, long total, int local_fd) {
  if (!connected_) return kTransferNotStarted;
  std::string port;
  if (!PrepareData(&port)) return kTransferNotStarted;
  if (!SendLine("STOR " + name + "\r\n")) {
    CloseData();
    return kTransferFailed;
  }
  ui::ShowProgress(name, kProgressFtpSend, total, 0);
  // The server has its STOR: a failure before its final reply leaves replies to come.
  auto fail = [&](Abandon how) {
    ui::ShowProgress(name, kProgressFtpSend, total, -1);
    Resync(how);
    return kTransferFailed;
  };
  if (!(passive_ ? OpenPassive(port) : AcceptActive())) return fail(Abandon::kQuiet);
  int code = 0;
  ReadReply(&code, 107);
  if (code != 150 && code != 125) {
    CloseData();
    ui::ShowProgress(name, kProgressFtpSend, total, -1);
    return kTransferFailed;
  }
  if (!StartDataTls()) return fail(Abandon::kAbort);
  data_->SetRateFloor({timings_.floor_bytes, timings_.floor_window_ms});
  long sent = 0;
  const std::unique_ptr<char[]> block(new char[kStoreBlock]);
  for (;;) {
    const ssize_t n = ::read(local_fd, block.get(), kStoreBlock);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      config::LogEvent(base::StrPrintf("srv_write error = bytes:%ld", sent),
                       config::kSeverityInfo, errno);
      return fail(Abandon::kQuiet);
    }
    if (n == 0) break;  // the file ended
    const io::NetResult r = data_->Send(block.get(), static_cast<size_t>(n), timings_.send_ms);
    sent += static_cast<long>(r.count);
    if (!r.ok()) {
      // A time-out: the server took nothing for the send time (it stopped reading).
      config::LogEvent(base::StrPrintf("srv_write error = bytes:%ld", sent),
                       config::kSeverityInfo, r.timed_out() ? ETIMEDOUT : r.error);
      return fail(Abandon::kQuiet);
    }
    ui::ShowProgress(name, kProgressFtpSend, total, sent);
  }
  ui::ShowProgress(name, kProgressFtpSend, total, -1);
  EndDataTls();
  CloseData();
  ReadReply(&code, 108);
  return code == 226 || code == 250 ? kTransferDone : kTransferFailed;
}

int FtpSession::ServerCopy(const std::string& source, const std::string& target, int kind) {
  if (!connected_) return 0;
  const char* verb = kind == kCopyKindCopy      ? "COPY"
                     : kind == kCopyKindCopyDel ? "COPYDEL"
                     : kind == kCopyKindAppend  ? "APPEND"
                                                : "APPDEL";
  if (!SendLine(std::string(verb) + " " + source + " " + target + "\r\n")) return 0;
  int code = 0;
  if (Unreadable(ReadReply(&code, 110))) return 0;
  return code == 220 ? 1 : 0;
}

}  // namespace net
