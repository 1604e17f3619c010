// The packet exchange with the sequence rule, the log-in, the port command and close.
#include <cctype>
#include <cstdlib>

#include "ipserver/conn.h"
#include "net/socket.h"

namespace ipserver {
namespace detail {

// One record serves the whole process, so the command and the data connection share a single
// sequence counter: an exchange on either one moves the byte the next request on the other will
// carry.
Conn& State() {
  static Conn conn;
  return conn;
}

// The result of the write is dropped, so a notice that cannot be sent does not change the outcome
// of the transfer or load it reports.
void Notice(const char* event, const std::string& name) {
  const std::string payload = std::string("101") + event + name;
  (void)WritePacket(State().command, payload.data(), payload.size());
}

// The handle goes back to -1 whatever the close returns, so a repeated call does nothing and no
// later code uses the old socket number.
void CloseData() {
  Conn& c = State();
  if (c.data >= 0) net::SockClose(c.data);
  c.data = -1;
}

}  // namespace detail

using detail::State;
using detail::Trace;

namespace {

constexpr size_t kFieldMax = 63;

}  // namespace

// The lock is recursive because operations nest on one thread: FileSend holds it while PortCmd,
// Transact and WritePacket each take it again, which a plain mutex does not allow.
std::recursive_mutex& IpLock() {
  static std::recursive_mutex lock;
  return lock;
}

void IpSetTimings(const IpTimings& timings) {
  std::lock_guard<std::recursive_mutex> hold(IpLock());
  State().timings = timings;
}

int WritePacket(int sock, const char* payload, size_t length) {
  std::lock_guard<std::recursive_mutex> hold(IpLock());
  // The 5 counts the four length digits and the sequence byte, so a 3-byte payload is traced as 8.
  Trace("DG:IP:WritePacket:%d socket:%d buff_len=%ld", sock, static_cast<long>(length + 5));
  return SendPacket(sock, State().sequence, payload, length, State().timings.send_ms);
}

// Accepts only a reply that carries the sequence byte of the request. One packet with another byte
// is dropped and a second read made: with the counter at 7, replies marked 6 and then 7 end in
// success and a counter of 8. A failure leaves the counter alone, so the next request goes out
// with the same byte.
int ReadPacket(int sock, std::string* reply, int timeout_ms, size_t max_reply) {
  std::lock_guard<std::recursive_mutex> hold(IpLock());
  detail::Conn& c = State();
  for (int attempt = 1;; ++attempt) {
    unsigned char sequence = 0;
    PacketTrace trace;
    const int rc = ReadPacketFrom(sock, timeout_ms, max_reply, &sequence, reply, &trace);
    // The announced length stays -1 until four valid digits have come, so a time-out leaves no
    // length lines in the trace.
    if (trace.announced >= 0) {
      Trace("DG:IP:ReadPacket:%d socket:%d len:%ld", sock, trace.announced);
      Trace("DG:IP:ReadPacket:%d socket:%d bytes:%ld", sock, trace.received);
    }
    if (rc != 0) return rc;
    // A reply without its three digits is no answer at all; taken as a number it would read
    // as 000, success.
    if (reply->size() < 3 || !std::isdigit(static_cast<unsigned char>((*reply)[0])) ||
        !std::isdigit(static_cast<unsigned char>((*reply)[1])) ||
        !std::isdigit(static_cast<unsigned char>((*reply)[2])))
      return kPacketShort;
    if (sequence == c.sequence) {
      // The counter is one unsigned byte and wraps from 255 to 0.
      ++c.sequence;
      return 0;
    }
    if (attempt == 2) return kPacketSequence;
  }
}

// A result of 0 means that a well-formed reply came, not that the server agreed; callers still
// have to look at ReplyCode. The reply is cleared first, so a failed write leaves no text of an
// earlier exchange in it.
int Transact(int sock, const std::string& request, std::string* reply, size_t max_request,
             size_t max_reply) {
  std::lock_guard<std::recursive_mutex> hold(IpLock());
  reply->clear();
  // The size is checked before anything is sent, so a refused request leaves the connection and
  // the counter as they were.
  if (request.size() > max_request) {
    config::LogInfo("IP:Request Too Long RC=%d [%.40s]", kRequestTooLong, request.c_str());
    return kRequestTooLong;
  }
  int rc = WritePacket(sock, request.data(), request.size());
  if (rc != 0) {
    config::LogInfo("IP:Socket Write Error RC=%d", rc);
    return rc;
  }
  rc = ReadPacket(sock, reply, State().timings.reply_ms, max_reply);
  if (rc != 0) config::LogInfo("IP:Socket Read Error RC=%d", rc);
  return rc;
}

// An empty reply would also give 0, the success code, so callers must check the result of Transact
// first.
int ReplyCode(const std::string& reply) { return std::atoi(reply.substr(0, 3).c_str()); }

// Fields not present stay empty and text after a fourth comma is ignored: "a,b" gives "a", "b",
// "", "", and "a,,c" keeps its empty second field.
std::array<std::string, 4> SplitFields(const std::string& text) {
  std::array<std::string, 4> fields;
  size_t pos = 0;
  for (std::string& field : fields) {
    const size_t comma = text.find(',', pos);
    field = text.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos)
                .substr(0, kFieldMax);
    if (comma == std::string::npos) break;
    // After a trailing comma pos equals the text's length, which substr accepts, giving an empty
    // field.
    pos = comma + 1;
  }
  return fields;
}

// Returns 0 once logged in, a negative client code, or the server's own reply code when it refuses
// the user. After a refused or failed log-in the socket is closed and the handle is -1 again, so
// IpConnected does not report a connection without a log-in.
int OpenCmd(const std::string& host, const std::string& user, const std::string& port) {
  std::lock_guard<std::recursive_mutex> hold(IpLock());
  detail::Conn& c = State();
  c.host = host.substr(0, kFieldMax);
  if (config::Verbose()) c.trace = 1;
  Trace("DG:IP:%d:[%s] [%s] [%s]", host.c_str(), user.c_str(), port.c_str());
  int sock = net::kNoSocket;
  const int connected = net::SockConnect(&sock, host, port);
  Trace("DG:IP:%d:connect = %d", connected);
  if (connected != net::kSockOk) {
    config::LogInfo("IP:Open CMD[%s][%s] RC=%d", host.c_str(), port.c_str(),
                    net::SockLastError().number);
    return kIpConnectFailed;
  }
  c.command = sock;
  const std::string request = "100" + user;
  std::string reply;
  int rc = Transact(c.command, request, &reply, kControlMax, kControlMax);
  Trace("DG:IP:%d:%d:%s", rc, request.c_str());
  if (rc == 0) {
    rc = ReplyCode(reply);
    if (rc == 0) return 0;
    config::LogInfo("IP:User Login Error RC=%d", rc);
  }
  net::SockClose(c.command);
  c.command = -1;
  return rc;
}

// Asks for a data port on the command connection, then connects to the log-in's host there. The
// handle is stored only after the connect succeeds, so any failure leaves it at -1.
int PortCmd() {
  std::lock_guard<std::recursive_mutex> hold(IpLock());
  detail::Conn& c = State();
  // A load leaves its data connection open; the next transfer's connection replaces it.
  detail::CloseData();
  const std::string request = "150";
  std::string reply;
  int rc = Transact(c.command, request, &reply, kControlMax, kControlMax);
  Trace("DG:IP PortCmd:%d:%d:%s", rc, request.c_str());
  if (rc != 0) return rc;
  if (const int code = ReplyCode(reply); code != 0) {
    config::LogInfo("IP:Port Cmd Error RC=%d", code);
    return code;
  }
  // The port is the second field: a reply of "000x,5001" is split from "x,5001" and gives "5001".
  const auto fields = SplitFields(reply.substr(3));
  Trace("DG:IP:%d Data Connect");
  int sock = net::kNoSocket;
  const int connected = net::SockConnect(&sock, c.host, fields[1]);
  Trace("DG:IP:%d Data Connect rc:%d", connected);
  if (connected != net::kSockOk) {
    config::LogInfo("IP:Open DATA[%s][%s] RC=%d", c.host.c_str(), fields[1].c_str(),
                    net::SockLastError().number);
    return kIpConnectFailed;
  }
  c.data = sock;
  return 0;
}

// Sends the server no request, only closes the sockets. The result is that of the last socket
// closed, or 0 when none was open.
int CloseCmd() {
  std::lock_guard<std::recursive_mutex> hold(IpLock());
  detail::Conn& c = State();
  Trace("DG:IP:%d:Close");
  int rc = 0;
  if (c.data >= 0) rc = net::SockClose(c.data);
  c.data = -1;
  if (c.command >= 0) rc = net::SockClose(c.command);
  c.command = -1;
  return rc;
}

// Looks at the stored handle only; a peer that has gone away shows up at the next exchange.
bool IpConnected() {
  std::lock_guard<std::recursive_mutex> hold(IpLock());
  return State().command >= 0;
}

}  // namespace ipserver
