// The packet exchange with the sequence rule, the log-in, the port command and close.
#include <cctype>
#include <cstdlib>

#include "ipserver/bounds.h"
#include "ipserver/client.h"
#include "net/connect.h"

namespace ipserver {
namespace {

// Caps the fields cut from a reply and also the host name kept for the data connections.
constexpr size_t kFieldMax = 63;

// Gives -1 for a missing connection, since WritePacket traces before it tests for null.
int SocketOf(const io::SocketTransport* conn) { return conn ? conn->fd() : -1; }

}  // namespace

IpSession::IpSession(const IpTimings& timings, io::Wake wake)
    : timings_(timings), wake_(std::move(wake)) {}

IpSession::~IpSession() = default;

// Notice("300", "PROG") sends the payload "101300PROG". The result of the send is dropped, so the
// caller learns nothing of a failure here.
void IpSession::Notice(const char* event, const std::string& name) {
  const std::string payload = std::string("101") + event + name;
  (void)WritePacket(command_.get(), payload.data(), payload.size());
}

void IpSession::CloseData() { data_.reset(); }

// Stamps the packet with sequence_ but does not move it; only a matching reply in ReadPacket does.
// A null conn fails like a broken send, so callers may pass command_.get() or data_.get()
// unchecked.
int IpSession::WritePacket(Transport* conn, const char* payload, size_t length) {
  Trace("DG:IP:WritePacket:%d socket:%d buff_len=%ld", SocketOf(conn),
        static_cast<long>(length + 5));
  if (!conn || length > kLargestPayload) return kPacketSend;
  const std::string bytes = EncodePacket(sequence_, payload, length);
  return conn->Send(bytes.data(), bytes.size(), timings_.send_ms).ok() ? 0 : kPacketSend;
}

int IpSession::ReadPacket(Transport* conn, std::string* reply, int timeout_ms,
                          size_t max_reply) {
  reply->clear();
  if (!conn) return kPacketNothing;
  // Inside Transact the bound is already set and this one does nothing; it counts only for a reply
  // read alone.
  detail::ExchangeBound bound(conn, timings_.reply_total_ms);
  // A time-out, a close and an error all become a count of 0 for the packet reader. timeout_ms
  // applies to each receive, not to the packet as a whole.
  const ReceiveOnce receive = [conn, timeout_ms](char* buf, size_t len) -> size_t {
    const io::NetResult r = conn->Receive(buf, len, timeout_ms);
    return r.ok() ? r.count : 0;
  };
  // With sequence_ at 7, a reply carrying 6 is dropped and the next is read; if that carries 7 it
  // is taken and sequence_ becomes 8. The digit test comes before the sequence test, so a
  // malformed reply fails at once, even a stale one.
  for (int attempt = 1;; ++attempt) {
    unsigned char sequence = 0;
    PacketTrace trace;
    const int rc = ReadPacketWith(receive, max_reply, &sequence, reply, &trace);
    if (trace.announced >= 0) {
      Trace("DG:IP:ReadPacket:%d socket:%d len:%ld", conn->fd(), trace.announced);
      Trace("DG:IP:ReadPacket:%d socket:%d bytes:%ld", conn->fd(), trace.received);
    }
    if (rc != 0) return rc;
    // A reply without its three digits is no answer at all; taken as a number it would read
    // as 000, success.
    if (reply->size() < 3 || !std::isdigit(static_cast<unsigned char>((*reply)[0])) ||
        !std::isdigit(static_cast<unsigned char>((*reply)[1])) ||
        !std::isdigit(static_cast<unsigned char>((*reply)[2])))
      return kPacketShort;
    if (sequence == sequence_) {
      ++sequence_;
      return 0;
    }
    if (attempt == 2) return kPacketSequence;
  }
}

// A result of 0 means only that a well-formed reply came; the server may still have refused, so
// the caller must look at ReplyCode.
int IpSession::Transact(Transport* conn, const std::string& request, std::string* reply,
                        size_t max_request, size_t max_reply) {
  reply->clear();
  if (request.size() > max_request) {
    config::LogInfo("IP:Request Too Long RC=%d [%.40s]", kRequestTooLong, request.c_str());
    return kRequestTooLong;
  }
  // Set before the send so that one bound covers request and reply; its destructor lifts it on
  // every return below.
  detail::ExchangeBound bound(conn, timings_.reply_total_ms);
  int rc = WritePacket(conn, request.data(), request.size());
  if (rc != 0) {
    config::LogInfo("IP:Socket Write Error RC=%d", rc);
    return rc;
  }
  rc = ReadPacket(conn, reply, timings_.reply_ms, max_reply);
  if (rc != 0) config::LogInfo("IP:Socket Read Error RC=%d", rc);
  return rc;
}

int IpSession::Exchange(Transport* conn, const std::string& request, std::string* reply,
                        size_t max_request, size_t max_reply) {
  const int rc = Transact(conn, request, reply, max_request, max_reply);
  return rc != 0 ? rc : ReplyCode(*reply);
}

int IpSession::Control(const std::string& request, std::string* reply) {
  return Exchange(command_.get(), request, reply, kControlMax, kControlMax);
}

// atoi gives 0 for text without digits, which would read as success; ReadPacket's digit test rules
// that out for received replies.
int ReplyCode(const std::string& reply) { return std::atoi(reply.substr(0, 3).c_str()); }

// "x,5001" gives "x", "5001" and two empty fields; anything after a fourth comma is dropped.
std::array<std::string, 4> SplitFields(const std::string& text) {
  std::array<std::string, 4> fields;
  size_t pos = 0;
  for (std::string& field : fields) {
    const size_t comma = text.find(',', pos);
    field = text.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos)
                .substr(0, kFieldMax);
    if (comma == std::string::npos) break;
    pos = comma + 1;
  }
  return fields;
}

// An earlier command connection is replaced only once the new connect and any TLS handshake have
// succeeded. sequence_ is not reset here and carries on from its last value.
int IpSession::OpenCmd(const std::string& host, const std::string& user,
                       const std::string& port) {
  host_ = host.substr(0, kFieldMax);
  if (config::Verbose()) trace_ = 1;
  Trace("DG:IP:%d:[%s] [%s] [%s]", host.c_str(), user.c_str(), port.c_str());
  net::Connected conn;
  net::SockError error;
  // 0: the kernel's own limit for the connect, as the blocking connect had; the wake ends it.
  const int connected = net::ConnectTransport(host, port, wake_, 0, &conn, &error);
  Trace("DG:IP:%d:connect = %d", connected);
  if (connected != net::kSockOk) {
    config::LogInfo("IP:Open CMD[%s][%s] RC=%d", host.c_str(), port.c_str(), error.number);
    return kIpConnectFailed;
  }
  // A refused handshake fails the open as a failed connect; its log line names the reason.
  if (tls_.on() && tls_.Start(host, port, timings_.reply_ms, &conn.transport) != 0)
    return kIpConnectFailed;
  // Stored before the log-in because the exchange runs over command_; a failed or refused log-in
  // resets it below, so connected() turns false again.
  command_ = std::move(conn.transport);
  peer_ = conn.peer;
  const std::string request = "100" + user;
  std::string reply;
  int rc = Transact(command_.get(), request, &reply, kControlMax, kControlMax);
  Trace("DG:IP:%d:%d:%s", rc, request.c_str());
  if (rc == 0) {
    rc = ReplyCode(reply);
    if (rc == 0) return 0;
    config::LogInfo("IP:User Login Error RC=%d", rc);
  }
  command_.reset();
  return rc;
}

int IpSession::PortCmd() {
  // A load leaves its data connection open; the next transfer's connection replaces it.
  CloseData();
  const std::string request = "150";
  std::string reply;
  int rc = Transact(command_.get(), request, &reply, kControlMax, kControlMax);
  Trace("DG:IP PortCmd:%d:%d:%s", rc, request.c_str());
  if (rc != 0) return rc;
  if (const int code = ReplyCode(reply); code != 0) {
    config::LogInfo("IP:Port Cmd Error RC=%d", code);
    return code;
  }
  // For "000x,5001" the port is fields[1], "5001"; the first field is not used, and the connect
  // goes to the log-in's host. The substr cannot throw, as ReadPacket passes no reply under three
  // characters.
  const auto fields = SplitFields(reply.substr(3));
  Trace("DG:IP:%d Data Connect");
  net::Connected conn;
  net::SockError error;
  const int connected = net::ConnectTransport(host_, fields[1], wake_, 0, &conn, &error);
  Trace("DG:IP:%d Data Connect rc:%d", connected);
  if (connected != net::kSockOk) {
    config::LogInfo("IP:Open DATA[%s][%s] RC=%d", host_.c_str(), fields[1].c_str(),
                    error.number);
    return kIpConnectFailed;
  }
  if (tls_.on() && tls_.Start(host_, fields[1], timings_.reply_ms, &conn.transport) != 0)
    return kIpConnectFailed;
  data_ = std::move(conn.transport);
  return 0;
}

// Sends nothing to the server: both connections are just dropped, and calling it with none open is
// harmless.
int IpSession::CloseCmd() {
  Trace("DG:IP:%d:Close");
  data_.reset();
  command_.reset();
  return 0;
}

}  // namespace ipserver
