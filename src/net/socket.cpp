// The socket layer's two channels: connect, receive, send and close for the client channel,
// listen and accept for the data-listen channel, and the receive, send and close of that
// channel, which differ from the client's only in the record they fill.
//
// Every socket is a blocking IPv4 or IPv6 stream socket created with CLOEXEC, so that the
// programs started for the terminal do not inherit a connection.
#include "net/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "base/deadline.h"
#include "base/unique_fd.h"
#include "net/connect.h"
#include "net/resolve.h"

namespace net {
namespace {

// The records and the peer address text are kept per thread. The layer has no locks, and
// it is used from more than one thread: the relays on the line thread, burst receive on its
// own thread, and the IP test dialog on the window thread, which may try a server while a
// call is relaying. Shared records would be a data race, and one thread's error or server
// address would turn up in another thread's log line or remote line. Every caller reads the
// record right after its own call, so the thread's own last error is what it means.
thread_local SockError client_record;
thread_local SockError data_record;
thread_local std::string peer_address;

constexpr int kListenBacklog = 20;

int Fail(SockError& record, int number, const char* text, int result) {
  record.number = number;
  record.text = text;
  return result;
}

int Close(SockError& record, int sock) {
  record.number = 0;
  // Not retried on EINTR: on Linux the descriptor is released either way.
  if (::close(sock) == 0) return 0;
  record.number = errno;
  return -1;
}

// The wait is a poll against one deadline rather than SO_RCVTIMEO: with a receive time-out
// set, Linux ends a receive that a signal interrupts with EINTR even under SA_RESTART, and
// setting the time-out again would start the whole wait anew. Data is taken by a single
// recv; a recv that found nothing (EINTR, EAGAIN) took nothing, so the wait goes on.
int Recv(SockError& record, int sock, char* buf, int size, int timeout_ms, int* got) {
  static constexpr const char* kText = "recv() failed";
  record.number = 0;
  *got = 0;
  if (size < 0) return Fail(record, EINVAL, kText, kSockRecv);
  // poll skips a negative descriptor, which would turn "no socket" into a time-out.
  if (sock < 0) return Fail(record, EBADF, kText, kSockRecv);
  const base::Deadline deadline = base::Deadline::InOrNever(timeout_ms);
  for (;;) {
    pollfd p{sock, POLLIN, 0};
    int r = base::PollUntil(&p, 1, deadline);
    if (r < 0) return Fail(record, errno, kText, kSockRecv);
    if (r == 0) return Fail(record, EAGAIN, kText, kSockRecv);  // the time-out
    if (p.revents & POLLNVAL) return Fail(record, EBADF, kText, kSockRecv);
    ssize_t n = ::recv(sock, buf, static_cast<size_t>(size), MSG_DONTWAIT);
    if (n >= 0) {
      *got = static_cast<int>(n);  // 0: the peer closed the connection
      return kSockOk;
    }
    if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)
      return Fail(record, errno, kText, kSockRecv);
  }
}

// Waits for room to send on sock until deadline: 1 when there is room (or an error that the
// next send reports), 0 at the deadline, -1 with errno.
int WaitForRoom(int sock, base::Deadline deadline) {
  pollfd p{sock, POLLOUT, 0};
  int r = base::PollUntil(&p, 1, deadline);
  if (r > 0 && (p.revents & POLLNVAL)) {
    errno = EBADF;
    return -1;
  }
  return r;
}

// A send is tried without waiting (MSG_DONTWAIT) and, when the buffer is full, waited for by
// a poll against one deadline, for the reasons given at Recv: a blocking send to a peer that
// stopped reading would wait for ever, and SO_SNDTIMEO would start again after every signal.
// A send that took some bytes returns their count, as a blocking one cut short would.
int Send(SockError& record, int sock, const char* data, int len, int timeout_ms, int* sent) {
  static constexpr const char* kText = "send() failed";
  record.number = 0;
  *sent = 0;
  if (len < 0) return Fail(record, EINVAL, kText, kSockSend);
  if (sock < 0) return Fail(record, EBADF, kText, kSockSend);
  const base::Deadline deadline = base::Deadline::InOrNever(timeout_ms);
  for (;;) {
    // MSG_NOSIGNAL: a peer that went away is a result, not a SIGPIPE that ends the program.
    const ssize_t n = ::send(sock, data, static_cast<size_t>(len), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      *sent = static_cast<int>(n);
      return kSockOk;
    }
    if (n == 0) return Fail(record, 0, kText, kSockSend);  // nothing taken: a failure too
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return Fail(record, errno, kText, kSockSend);
    const int r = WaitForRoom(sock, deadline);
    if (r < 0) return Fail(record, errno, kText, kSockSend);
    if (r == 0) return Fail(record, ETIMEDOUT, kText, kSockSend);
  }
}

}  // namespace

DataSockFileSender::DataSockFileSender(int sock) : sock_(sock) {
  // sendfile has no MSG_DONTWAIT: the socket's own O_NONBLOCK stands in for it, set once for
  // the transfer, so that a blocking sendfile never waits inside the kernel until all of len
  // went out.
  if (sock_ >= 0) flags_ = ::fcntl(sock_, F_GETFL);
  if (flags_ >= 0 && !(flags_ & O_NONBLOCK)) (void)::fcntl(sock_, F_SETFL, flags_ | O_NONBLOCK);
  // sendfile has no MSG_NOSIGNAL either: a peer that went away raises SIGPIPE. The program
  // ignores the signal, as its other sends rely on; then the EPIPE is all there is. A caller
  // that kept the default action gets the signal blocked for this thread for the transfer,
  // and one that a send raised is taken back before the old mask returns.
  struct sigaction action {};
  if (::sigaction(SIGPIPE, nullptr, &action) == 0 && action.sa_handler == SIG_IGN) return;
  sigset_t pipe_only;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  masked_ = pthread_sigmask(SIG_BLOCK, &pipe_only, &old_mask_) == 0;
  sigset_t pending;
  was_pending_ = masked_ && sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
}

DataSockFileSender::~DataSockFileSender() {
  if (flags_ >= 0 && !(flags_ & O_NONBLOCK)) (void)::fcntl(sock_, F_SETFL, flags_);
  if (!masked_) return;
  if (raised_ && !was_pending_) {
    sigset_t pipe_only;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    const timespec none{0, 0};
    while (sigtimedwait(&pipe_only, nullptr, &none) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
}

int DataSockFileSender::Send(int fd, int len, int timeout_ms, int* sent) {
  static constexpr const char* kText = "sendfile() failed";
  SockError& record = data_record;
  record.number = 0;
  *sent = 0;
  if (len < 0) return Fail(record, EINVAL, kText, kSockSend);
  if (sock_ < 0) return Fail(record, EBADF, kText, kSockSend);
  const base::Deadline deadline = base::Deadline::InOrNever(timeout_ms);
  for (;;) {
    const ssize_t n = ::sendfile(sock_, fd, nullptr, static_cast<size_t>(len));
    if (n >= 0) {
      *sent = static_cast<int>(n);
      return kSockOk;
    }
    int err = errno;
    if (err == EINTR) continue;
    if (err == EAGAIN || err == EWOULDBLOCK) {
      const int r = WaitForRoom(sock_, deadline);
      if (r > 0) continue;
      err = r == 0 ? ETIMEDOUT : errno;
    }
    if (err == EPIPE) raised_ = true;
    return Fail(record, err, kText, kSockSend);
  }
}

int DataSockSendFile(int sock, int fd, int len, int timeout_ms, int* sent) {
  DataSockFileSender sender(sock);
  return sender.Send(fd, len, timeout_ms, sent);
}

int SockConnect(int* sock_out, const std::string& host, const std::string& port) {
  *sock_out = kNoSocket;
  peer_address.clear();
  // The sessions' connect (each address in turn, TCP_NODELAY), with no wake and the kernel's
  // own time for each address; the socket is handed over blocking, as this layer's callers
  // wait in their own polls.
  Connected connected;
  SockError error;
  const int rc = ConnectTransport(host, port, io::Wake{}, 0, &connected, &error);
  if (rc != kSockOk) return rc;
  base::UniqueFd fd = connected.transport->ReleaseSocket();
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  peer_address = connected.peer;
  *sock_out = fd.release();
  return kSockOk;
}

int SockClose(int sock) { return Close(client_record, sock); }

int SockRecv(int sock, char* buf, int size, int timeout_ms, int* got) {
  return Recv(client_record, sock, buf, size, timeout_ms, got);
}

int SockSend(int sock, const char* data, int len, int timeout_ms, int* sent) {
  return Send(client_record, sock, data, len, timeout_ms, sent);
}

SockError SockLastError() { return client_record; }

std::string SockPeerAddress() { return peer_address; }

int SockLocalAddress(int sock, std::string* out) {
  out->clear();
  sockaddr_storage sa{};
  socklen_t len = sizeof sa;
  if (::getsockname(sock, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return -1;
  // An unconnected socket answers "any address", which no server could reach.
  if (sa.ss_family == AF_INET &&
      reinterpret_cast<const sockaddr_in*>(&sa)->sin_addr.s_addr == htonl(INADDR_ANY))
    return -1;
  if (sa.ss_family == AF_INET6 &&
      IN6_IS_ADDR_UNSPECIFIED(&reinterpret_cast<const sockaddr_in6*>(&sa)->sin6_addr))
    return -1;
  *out = AddressText(reinterpret_cast<const sockaddr*>(&sa));
  return out->empty() ? -1 : 0;
}

int SockListen(int* sock_out, const std::string& host, const std::string& port) {
  *sock_out = kNoSocket;
  const int port_number = ResolvePort(port);
  if (port_number == 0) return kSockResolve;
  HostAddress local;
  if (!ResolveListenHost(host, port_number, &local)) return kSockResolve;
  data_record.number = 0;
  base::UniqueFd fd(::socket(local.family(), SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return Fail(data_record, errno, "socket() failed", kSockOpen);
  // A fixed data port must bind again while its last connection still sits in TIME_WAIT
  // (about a minute after a close), or every second transfer within that minute fails.
  // The Windows version set no option here; this is a deliberate fix. It does not let two
  // sockets listen on one port: that bind still fails.
  const int on = 1;
  if (::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0)
    return Fail(data_record, errno, "setsockopt() failed", kSockOpen);
  if (::bind(fd.get(), local.addr(), local.len) != 0)
    return Fail(data_record, errno, "bind() failed", kSockOpen);
  if (::listen(fd.get(), kListenBacklog) != 0)
    return Fail(data_record, errno, "listen() failed", kSockOpen);
  *sock_out = fd.release();
  return kSockOk;
}

int SockAccept(int listen_sock, int* sock_out) {
  *sock_out = kNoSocket;
  int fd;
  do {
    fd = ::accept4(listen_sock, nullptr, nullptr, SOCK_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    const int err = errno;
    // The caller's contract: after a failed accept the listening socket is gone, and the
    // caller must not close it again.
    ::close(listen_sock);
    return Fail(data_record, err, "accept() failed", kSockOpen);
  }
  *sock_out = fd;
  return kSockOk;
}

int DataSockClose(int sock) { return Close(data_record, sock); }

int DataSockRecv(int sock, char* buf, int size, int timeout_ms, int* got) {
  return Recv(data_record, sock, buf, size, timeout_ms, got);
}

int DataSockSend(int sock, const char* data, int len, int timeout_ms, int* sent) {
  return Send(data_record, sock, data, len, timeout_ms, sent);
}

SockError DataSockLastError() { return data_record; }

namespace {

int SendAll(SockError& record, int sock, const char* data, int len, int timeout_ms) {
  int sent = 0;
  if (len < 0) return Send(record, sock, data, len, timeout_ms, &sent);  // fails as one would
  for (int done = 0; done < len; done += sent) {
    int r = Send(record, sock, data + done, len - done, timeout_ms, &sent);
    if (r != kSockOk) return r;
  }
  return kSockOk;
}

}  // namespace

int SockSendAll(int sock, const char* data, int len, int timeout_ms) {
  return SendAll(client_record, sock, data, len, timeout_ms);
}

int DataSockSendAll(int sock, const char* data, int len, int timeout_ms) {
  return SendAll(data_record, sock, data, len, timeout_ms);
}

}  // namespace net
