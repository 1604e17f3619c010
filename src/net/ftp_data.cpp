// Data transfers: a listing, a retrieve or a store on a new data connection each, passive
// (PASV; we connect to the server) or active (PORT; the server connects to a port we listen
// on), and the server-side copy commands, which need none.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/nocase.h"
#include "base/strprintf.h"
#include "base/write_all.h"
#include "config/log.h"
#include "net/ftp_client.h"
#include "net/ftp_state.h"
#include "net/socket.h"
#include "ui/progress.h"

namespace net {
namespace {

using ftp::State;

constexpr int kProgressFtpRecv = 20;
constexpr int kProgressFtpSend = 21;
constexpr int kFirstDataPort = 8000;
constexpr int kLastDataPort = 8999;

void CloseData() {
  ftp::Conn& c = State();
  if (c.data != kNoSocket) DataSockClose(c.data);
  c.data = kNoSocket;
}

// Abandons a retrieve: the server is told to abort; its replies are not read.
void Abort(bool disk_full) {
  ftp::SendLine("ABOR\r\n");
  if (disk_full) ftp::SendLine("452 Disk full error.\r\n");
  CloseData();
}

// Opens the data connection of the transfer that PASV or PORT prepared. Passive: connect
// to the control connection's server at port. Active: wait for the server's connection on
// the listening port. false with the cause logged.
bool OpenDataConnection(const std::string& port) {
  ftp::Conn& c = State();
  if (c.passive) {
    if (SockConnect(&c.data, c.server, port) != kSockOk) {
      config::LogInfo("Passive connect err: [%s] Port %s", c.server.c_str(), port.c_str());
      c.data = kNoSocket;
      return false;
    }
    if (c.data <= 0) {
      config::LogEvent("invalid socket returned", config::kSeverityInfo, c.data);
      c.data = kNoSocket;
      return false;
    }
    return true;
  }
  const int listening = c.data;
  int accepted = kNoSocket;
  int ready = SockSetWait(static_cast<unsigned>(c.timings.accept_ms));
  if (ready < 1 || !SockSetIsReady(listening)) {
    config::LogInfo("remote host connect error");
    DataSockClose(listening);
    c.data = kNoSocket;
    return false;
  }
  if (SockAccept(listening, &accepted) != kSockOk) {
    config::LogInfo("remote host connect error");  // the accept closed the listening socket
    c.data = kNoSocket;
    return false;
  }
  DataSockClose(listening);
  SockSetRemove(listening);
  c.data = accepted;
  return true;
}

// PASV or PORT, as the connection's mode asks; port gets the passive data port.
bool PrepareData(std::string* port) {
  return State().passive ? FtpPasv(port) == 0 : FtpPort() == 0;
}

}  // namespace

int FtpPasv(std::string* port) {
  std::lock_guard<std::recursive_mutex> hold(FtpLock());
  if (!ftp::SendLine("PASV\r\n")) {
    config::LogError("passive command error");
    return -1;
  }
  int code = 0;
  ftp::ReadControlReply(&code, 106);
  if (code != 227) {
    config::LogInfo("Passive CMD error %d", code);
    return -1;
  }
  return FtpPasvPort(State().reply, port);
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

int FtpPort() {
  std::lock_guard<std::recursive_mutex> hold(FtpLock());
  ftp::Conn& c = State();
  int port = c.fixed_data_port;
  if (port == 0) {
    port = c.next_data_port;
    c.next_data_port = port >= kLastDataPort ? kFirstDataPort : port + 1;
  }
  // This PC's address as the server sees it: the local end of the control connection.
  std::string local;
  if (SockLocalAddress(c.control, &local) != 0) return -1;
  SockSetClear();
  int rc = SockListen(&c.data, local, std::to_string(port));
  if (rc != kSockOk) {
    std::printf("sock ERR:%d\n", rc);
    std::fflush(stdout);
    c.data = kNoSocket;
    return -1;
  }
  SockSetAdd(c.data);
  for (char& ch : local)
    if (ch == '.') ch = ',';
  if (!ftp::SendLine(base::StrPrintf("PORT %s,%u,%u\r\n", local.c_str(),
                                     static_cast<unsigned>(port / 256),
                                     static_cast<unsigned>(port % 256)))) {
    CloseData();
    return -1;
  }
  int code = 0;
  ftp::ReadControlReply(&code, 100);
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

int FtpRetrieve(const std::string& name) {
  std::lock_guard<std::recursive_mutex> hold(FtpLock());
  ftp::Conn& c = State();
  if (!c.connected) return 0;
  std::string port;
  if (!PrepareData(&port)) return 0;
  if (c.passive && !OpenDataConnection(port)) return -1;
  const std::string command =
      c.command_mode == 1 ? std::string("LIST\r\n") : "RETR " + name + "\r\n";
  if (!ftp::SendLine(command)) {
    CloseData();
    return -1;
  }
  int code = 0;
  ftp::ReadControlReply(&code, 102);
  if (code != 150 && code != 125) {
    config::LogInfo("Response error %d", code);
    CloseData();
    return -1;
  }
  const long size = FtpReplySize(c.reply);
  if (size != 0) ui::ShowProgress(name, kProgressFtpRecv, size, 0);
  // Every way out ends the progress display that was started.
  auto end_progress = [&] {
    if (size != 0) ui::ShowProgress(name, kProgressFtpRecv, size, -1);
  };
  if (!c.passive && !OpenDataConnection(port)) {
    end_progress();
    return -1;
  }
  long total = 0;
  for (;;) {
    int got = 0;
    int rc = DataSockRecv(c.data, c.data_buf, c.data_size, c.timings.data_ms, &got);
    if (rc != kSockOk) {
      config::LogEvent(base::StrPrintf("srv_read error = bytes:%d", got), config::kSeverityInfo,
                       rc);
      Abort(false);
      end_progress();
      return 0;
    }
    if (got == 0) break;
    if (base::WriteAll(c.local_fd, c.data_buf, static_cast<size_t>(got)) !=
        static_cast<size_t>(got))
      c.write_error = true;
    if (c.write_error) {
      Abort(true);
      end_progress();
      return 0;
    }
    total += got;
    if (size != 0) ui::ShowProgress(name, kProgressFtpRecv, size, total);
  }
  end_progress();
  CloseData();
  ftp::ReadControlReply(&code, 103);
  return code == 226 || code == 250 ? 1 : -1;
}

int FtpStore(const std::string& name, long total) {
  std::lock_guard<std::recursive_mutex> hold(FtpLock());
  ftp::Conn& c = State();
  if (!c.connected) return 0;
  std::string port;
  if (!PrepareData(&port)) return 0;
  if (!ftp::SendLine("STOR " + name + "\r\n")) {
    CloseData();
    return -1;
  }
  ui::ShowProgress(name, kProgressFtpSend, total, 0);
  auto fail = [&] {
    CloseData();
    ui::ShowProgress(name, kProgressFtpSend, total, -1);
    return -1;
  };
  if (!OpenDataConnection(port)) return fail();
  int code = 0;
  ftp::ReadControlReply(&code, 107);
  if (code != 150 && code != 125) return fail();
  long sent = 0;
  bool sent_all = false;
  {
    // Ends before the data connection is closed; the socket's mode is set once for the file.
    DataSockFileSender sender(c.data);
    for (;;) {
      int n = 0;
      if (sender.Send(c.local_fd, c.data_size, c.timings.send_ms, &n) != kSockOk) break;
      if (n == 0) {
        sent_all = true;
        break;
      }
      sent += n;
      ui::ShowProgress(name, kProgressFtpSend, total, sent);
    }
  }
  if (!sent_all) {
    // ETIMEDOUT: the server took nothing for the send time-out (it stopped reading).
    config::LogEvent(base::StrPrintf("srv_write error = bytes:%ld", sent), config::kSeverityInfo,
                     DataSockLastError().number);
    return fail();
  }
  ui::ShowProgress(name, kProgressFtpSend, total, -1);
  CloseData();
  ftp::ReadControlReply(&code, 108);
  return code == 226 || code == 250 ? 1 : -1;
}

int FtpServerCopy(const std::string& source, const std::string& target, int kind) {
  std::lock_guard<std::recursive_mutex> hold(FtpLock());
  if (!State().connected) return 0;
  const char* verb = kind == 0 ? "COPY" : kind == 10 ? "COPYDEL" : kind == 1 ? "APPEND" : "APPDEL";
  if (!ftp::SendLine(std::string(verb) + " " + source + " " + target + "\r\n"))
    return 0;
  int code = 0;
  if (ftp::Unreadable(ftp::ReadControlReply(&code, 110))) return 0;
  return code == 220 ? 1 : 0;
}

}  // namespace net
