#pragma once
// The TCP socket layer under every remote client (FTP, IP server, HTTP): resolve, connect,
// receive and send with a time-out given on every call, close; for the FTP client's active
// data mode also listen and accept, and a small readiness set to wait for a pending
// connection.
//
// Two channels behave the same and differ only in the error record they fill: the client
// channel (Sock*) and the data-listen channel (SockListen, SockAccept, DataSock*). A socket
// opened through one channel may be used and closed through the other. Every operation
// returns a result code; the layer writes no log lines. Sends never raise SIGPIPE.
//
// The error records, the peer address text and the readiness set belong to the calling
// thread: each thread sees what its own calls left there (see socket.cpp for why).
//
// A host is a literal address, used as it is, or a name that is looked up (every address,
// IPv4 and IPv6, tried in turn until one connects); net/resolve.h gives the rules. A port is a TCP service name ("ftp") or a decimal number; 0, an empty text
// and a name no service has give kSockResolve before any socket is made.
#include <signal.h>

#include <string>

namespace net {

// Result codes shared by all operations.
inline constexpr int kSockOk = 0;
inline constexpr int kSockStartFailed = -2;  // reserved: there is no library to start here
inline constexpr int kSockVersion = -3;      // reserved likewise
inline constexpr int kSockResolve = -4;      // host or port cannot be resolved, or port 0
inline constexpr int kSockOpen = -6;         // socket, connect, bind, listen or accept failed
inline constexpr int kSockRecv = -7;         // receive failed or timed out
inline constexpr int kSockSend = -8;         // send failed or accepted 0 bytes

inline constexpr int kNoSocket = -1;

// An error record: the errno of the channel's last failed operation and a fixed text naming
// the failed call ("recv() failed", "bind() failed", ...).
struct SockError {
  int number = 0;
  std::string text;
};

// Client channel.
// On failure nothing stays open and *sock_out is kNoSocket.
int SockConnect(int* sock_out, const std::string& host, const std::string& port);
int SockClose(int sock);
// Exactly one receive of at most size bytes, waiting at most timeout_ms. 0 with *got > 0:
// data; 0 with *got == 0: the peer closed; kSockRecv on error or time-out (*got 0, the
// record's number EAGAIN for the time-out). timeout_ms 0 or less waits without limit, as a
// receive time-out of 0 does.
int SockRecv(int sock, char* buf, int size, int timeout_ms, int* got);
// Exactly one send; *sent is what the kernel took, possibly less than len. It waits at most
// timeout_ms for room in the socket's buffer (a peer that stops reading fills it): kSockSend
// with *sent 0 and the record's number ETIMEDOUT when none came. timeout_ms 0 or less waits
// without limit. Callers that must send everything use SockSendAll.
int SockSend(int sock, const char* data, int len, int timeout_ms, int* sent);
SockError SockLastError();
// The numeric address of the server of the most recent SockConnect (dotted IPv4, or IPv6
// without brackets); "" before the first and after one that failed.
std::string SockPeerAddress();
// This PC's address as the server sees it: the local address of the connected socket sock
// (getsockname), in numeric form as SockPeerAddress. 0, or -1 (out empty) when it cannot be
// read or sock is not connected.
int SockLocalAddress(int sock, std::string* out);

// Data-listen channel.
// Listens on host (empty: every local address) and port, backlog 20. On failure nothing stays
// open and *sock_out is kNoSocket.
int SockListen(int* sock_out, const std::string& host, const std::string& port);
// On failure the listening socket is closed (the caller must not close it again) and
// *sock_out is kNoSocket.
int SockAccept(int listen_sock, int* sock_out);
int DataSockClose(int sock);
int DataSockRecv(int sock, char* buf, int size, int timeout_ms, int* got);
int DataSockSend(int sock, const char* data, int len, int timeout_ms, int* sent);
SockError DataSockLastError();
// One sendfile of at most len bytes of the file fd, from its offset, which moves on by
// *sent. *sent 0 with kSockOk: the file ended. The kernel copies, so nothing passes through
// a buffer of ours. A peer that went away raises no SIGPIPE here either. The wait for room
// is bounded by timeout_ms as for DataSockSend.
int DataSockSendFile(int sock, int fd, int len, int timeout_ms, int* sent);

// The sends of one file on one data socket, as DataSockSendFile does them, with what they
// need set up once for the whole transfer instead of once a call: the socket is non-blocking
// from construction to destruction (blocking again afterwards), and SIGPIPE, unless the
// process ignores it, is blocked for this thread meanwhile. It must end before the socket is
// closed.
class DataSockFileSender {
 public:
  explicit DataSockFileSender(int sock);
  ~DataSockFileSender();
  DataSockFileSender(const DataSockFileSender&) = delete;
  DataSockFileSender& operator=(const DataSockFileSender&) = delete;
  // As DataSockSendFile on the socket given at construction.
  int Send(int fd, int len, int timeout_ms, int* sent);

 private:
  int sock_;
  int flags_ = -1;
  bool masked_ = false;
  bool was_pending_ = false;
  bool raised_ = false;
  sigset_t old_mask_{};
};

// Send all len bytes by repeated one-send calls of the client channel or the data-listen
// channel: kSockOk, or kSockSend when a send fails. timeout_ms bounds each send's wait for
// room, so it runs out only when the peer has taken nothing for that long; a slow reader
// that keeps taking is waited for.
int SockSendAll(int sock, const char* data, int len, int timeout_ms);
int DataSockSendAll(int sock, const char* data, int len, int timeout_ms);

// Readiness set: at most 64 sockets, in the order of addition.
void SockSetClear();
int SockSetAdd(int sock);
void SockSetRemove(int sock);
// The number of sockets that can be read (a listening socket: a connection is pending), 0
// after the time-out, -1 on error.
int SockSetWait(unsigned timeout_ms);
// 2 when sock was found ready by the last SockSetWait, else 0.
int SockSetIsReady(int sock);

}  // namespace net
