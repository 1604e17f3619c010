#pragma once
// The IP server client as a session: one command connection, opened at log-in, and for each
// transfer or program load a data connection on the port the server hands out. Every message
// is a packet (packet.h) whose payload starts with a three-digit code; a reply code other than
// 000 is the server's refusal and comes back unchanged as the result.
//
// One sequence byte serves both connections for the life of the session: every request
// carries it, and a reply that carries it moves it on by one (255 wraps to 0). Notices (the
// "101" packets that frame transfers and loads) carry it without moving it. One stale reply
// is skipped; a second wrong one in a row fails the exchange.
//
// A session belongs to one thread at a time and shares nothing with another: the line's relay,
// the burst thread and the IP Test dialog each make their own, so none waits for another.
// Every wait of a session is bounded three ways (its own time, the exchange's overall bound,
// the transfer's rate floor; see io/socket_transport.h) and ended at once by the session's
// wake, with the operation's failure result.
#include <array>
#include <memory>
#include <string>

#include "base/strprintf.h"
#include "fs/fileio.h"
#include "config/log.h"
#include "io/socket_transport.h"
#include "io/wake.h"
#include "ipserver/packet.h"
#include "net/tls_client.h"

namespace ipserver {

// The client's times: a reply, the result after a stream upload, each receive of a stream
// download, and each send (a packet, a piece of a stream upload) that the server leaves no
// room for; then the bounds that the waits one by one do not give: an exchange (a request and
// its reply, or a reply read alone) that has not completed within reply_total_ms fails as a
// reply that could not be read, and a transfer that moves fewer than floor_bytes (both ways
// together) within any floor_window_ms fails as a time-out does. A connect is bounded by the
// kernel's own time and the wake.
struct IpTimings {
  int reply_ms = 30000;
  int stream_result_ms = 5000;
  int stream_receive_ms = 30000;
  int send_ms = 30000;
  int reply_total_ms = 120000;
  int floor_bytes = 1024;
  int floor_window_ms = 60000;
};

// Result codes besides 0, the packet layer's and the server's own.
inline constexpr int kIpConnectFailed = -1;   // OpenCmd, PortCmd: the connection failed
inline constexpr int kFileSendNothing = 1;    // FileSend: no file, an empty one, or no port
inline constexpr int kFileSendShort = -1;     // FileSend: the stream count fell short
inline constexpr int kFileRecvPort = 1;       // FileRecv: PortCmd failed
inline constexpr int kFileRecvFailed = -1;    // FileRecv: create, refusal, exchange, stream start
inline constexpr int kFileRecvRefused = -100; // FileRecv: the server refused a block or the end
inline constexpr int kFileRecvWrite = -101;   // FileRecv: a local write failed
inline constexpr int kFileRecvCount = -102;   // FileRecv: the stream count differs from the size
inline constexpr int kLoadNoPort = 1;         // LoadCmd: no data connection, or an exchange failed
inline constexpr int kLoadTimedOut = 2;       // LoadCmd: still running after 20 polls
inline constexpr int kCopyKindUnknown = -1;   // CopyCmd: a kind other than copy, append, delete

// The code of a reply: its first three characters as a decimal number.
int ReplyCode(const std::string& reply);
// A reply's text after the code cut at each "," into four fields of at most 63 characters.
std::array<std::string, 4> SplitFields(const std::string& text);

class IpSession {
 public:
  // wake ends every wait of the session at once (an empty one: only the times do).
  IpSession(const IpTimings& timings, io::Wake wake);
  ~IpSession();
  IpSession(const IpSession&) = delete;
  IpSession& operator=(const IpSession&) = delete;

  // The IP server protocol inside TLS on both connections (from the next OpenCmd on).
  void SetTls(net::TlsClient tls) { tls_ = std::move(tls); }

  // The connections.
  int OpenCmd(const std::string& host, const std::string& user, const std::string& port);
  int PortCmd();
  int CloseCmd();
  bool connected() const { return command_ != nullptr; }
  // The server's numeric address (dotted IPv4, or IPv6 without brackets) of the latest
  // OpenCmd that connected; empty before.
  const std::string& peer_address() const { return peer_; }

  // Transfers between a local file and a file on the server; links tells how links on the
  // local path are treated (config/fileio.h).
  int FileSend(const std::string& local, const std::string& remote,
               fs::Links links = fs::Links::kFollow);
  int FileRecv(const std::string& local, const std::string& remote,
               fs::Links links = fs::Links::kFollow);
  int CopyCall(const std::string& local, const std::string& remote, bool databin,
               std::string* name, fs::Links links = fs::Links::kFollow);

  // Commands on the server.
  int CwdCmd(const std::string& dir);
  int DirCmd(const std::string& local, fs::Links links = fs::Links::kFollow);
  enum CopyKind { kCopy = 0, kAppend = 1, kDelete = 2 };
  int CopyCmd(const std::string& source, const std::string& target, int kind);
  int LoadCmd(const std::string& program, const std::string& argument, std::string* text);

 private:
  using Transport = io::SocketTransport;

  // Packet exchange with the session's sequence byte, on a connection that may be missing
  // (a failed send, or nothing read).
  // One packet with the current sequence byte: 0, or kPacketSend.
  int WritePacket(Transport* conn, const char* payload, size_t length);
  // One reply (see packet.h for the results; kPacketSequence after two stale ones). A payload
  // longer than max_reply is received, dropped and failed as kPacketShort. Bounded by the
  // exchange's bound, or by reply_total_ms when read alone.
  int ReadPacket(Transport* conn, std::string* reply, int timeout_ms,
                 size_t max_reply = kMaxPayload);
  // WritePacket, then ReadPacket with the reply time-out, the whole within reply_total_ms; a
  // failure is logged here. A request longer than max_request is refused with
  // kRequestTooLong before anything is sent.
  int Transact(Transport* conn, const std::string& request, std::string* reply,
               size_t max_request = kMaxPayload, size_t max_reply = kMaxPayload);
  // Transact, then the reply's code when the exchange succeeded: a failure is negative, a
  // refusal positive.
  int Exchange(Transport* conn, const std::string& request, std::string* reply,
               size_t max_request = kMaxPayload, size_t max_reply = kMaxPayload);
  // One control exchange on the command connection: the result, or the reply's code.
  int Control(const std::string& request, std::string* reply);
  // A notice on the command connection: no reply is read, the sequence byte stays.
  void Notice(const char* event, const std::string& name);
  void CloseData();

  // The transfers' steps (transfer.cpp). upload_540 asks for the "540" upload, and is
  // cleared when the server's version cannot take it.
  int Upload(const std::string& local, const std::string& remote, fs::Links links,
             bool* upload_540);
  bool AsksStream(char* version, bool traced);
  int SendStream(const std::string& local, const std::string& remote, int fd, long size,
                 bool upload_540);
  int SendPackets(const std::string& local, const std::string& remote, int fd, long size);
  int ReceiveStream(const std::string& local, const std::string& remote, int fd, long size);
  int ReceivePackets(const std::string& local, const std::string& remote, int fd, long size);

  // A verbose trace line: the counter first, then the caller's values; the counter moves on.
  template <typename... Args>
  void Trace(const char* fmt, Args... args) {
    if (!config::Verbose()) return;
    config::LogEvent(base::StrPrintf(fmt, trace_++, args...), config::kSeverityInfo, 0);
  }

  IpTimings timings_;
  io::Wake wake_;
  net::TlsClient tls_;
  std::unique_ptr<Transport> command_;
  std::unique_ptr<Transport> data_;
  std::string host_;  // of the log-in, for the data connections; at most 63 characters
  std::string peer_;
  unsigned char sequence_ = 0;
  int trace_ = 0;
};

}  // namespace ipserver
