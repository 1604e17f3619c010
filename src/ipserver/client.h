#pragma once
// The IP server client: one command connection for the whole process, opened at log-in, and
// for each transfer or program load a data connection on the port the server hands out.
// Every message is a packet (packet.h) whose payload starts with a three-digit code; a reply
// code other than 000 is the server's refusal and comes back unchanged as the result.
//
// One sequence byte serves both connections for the life of the process: every request
// carries it, and a reply that carries it moves it on by one (255 wraps to 0). Notices (the
// "101" packets that frame transfers and loads) carry it without moving it. One stale reply
// is skipped; a second wrong one in a row fails the exchange.
//
// The connection record is shared by every thread that uses the client (a call on the line
// thread, a test from the window). IpLock() serialises them: every operation takes it, and a
// caller that needs several in a row holds it across them.
#include <array>
#include <mutex>
#include <string>

#include "fs/fileio.h"

#include "ipserver/packet.h"

namespace ipserver {

std::recursive_mutex& IpLock();

// The client's times: a reply, the result after a stream upload, each receive of a stream
// download, and each send (a packet, a piece of a stream upload) that the server leaves no
// room for.
struct IpTimings {
  int reply_ms = 30000;
  int stream_result_ms = 5000;
  int stream_receive_ms = 30000;
  int send_ms = 30000;
};
void IpSetTimings(const IpTimings& timings);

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

// Packet exchange with the process-wide sequence byte.
// One packet with the current sequence byte: 0, or kPacketSend.
int WritePacket(int sock, const char* payload, size_t length);
// One reply (see packet.h for the results; kPacketSequence after two stale ones). A payload
// longer than max_reply is received, dropped and failed as kPacketShort.
int ReadPacket(int sock, std::string* reply, int timeout_ms, size_t max_reply = kMaxPayload);
// WritePacket, then ReadPacket with the reply time-out; a failure is logged here. A request
// longer than max_request is refused with kRequestTooLong before anything is sent.
int Transact(int sock, const std::string& request, std::string* reply,
             size_t max_request = kMaxPayload, size_t max_reply = kMaxPayload);
// The code of a reply: its first three characters as a decimal number.
int ReplyCode(const std::string& reply);
// A reply's text after the code cut at each "," into four fields of at most 63 characters.
std::array<std::string, 4> SplitFields(const std::string& text);

// The connections.
int OpenCmd(const std::string& host, const std::string& user, const std::string& port);
int PortCmd();
int CloseCmd();
bool IpConnected();

// Transfers between a local file and a file on the server; links tells how links on the
// local path are treated (fs/fileio.h).
int FileSend(const std::string& local, const std::string& remote,
             fs::Links links = fs::Links::kFollow);
int FileRecv(const std::string& local, const std::string& remote,
             fs::Links links = fs::Links::kFollow);
int CopyCall(const std::string& local, const std::string& remote, bool databin,
             std::string* name, fs::Links links = fs::Links::kFollow);

// Commands on the server.
int CwdCmd(const std::string& dir);
int DirCmd(const std::string& local, fs::Links links = fs::Links::kFollow);
int CopyCmd(const std::string& source, const std::string& target, int kind);  // 0 copy,
                                                                             // 1 append, 2 delete
int LoadCmd(const std::string& program, const std::string& argument, std::string* text);

}  // namespace ipserver
