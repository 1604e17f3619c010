#pragma once
// TLS as one more layer under the network sessions: a socket transport whose Receive and Send
// run through TLS with the same waits as the plain one (each wait's own time, the overall
// bound, the rate floor, the wake), so a session that holds an io::SocketTransport works on
// either unchanged.
//
// The socket stays non-blocking: each TLS call is tried at once, and when OpenSSL wants to
// read or to write the wait is the socket transport's own poll on the socket and the wake.
// The rate floor counts the bytes the session moves (the plain text).
//
// The handshake is bounded the same way and a stop ends it. A handshake that fails sends
// nothing of the session's: the caller gets a short reason for its log line (see
// TlsHandshake) and the connection is dropped.
//
// Resumption (FTP data connections): Resumption() of a connection gives its session; a new
// connection's handshake given it offers to resume it, and resumed() tells whether the server
// took it.
#include <memory>
#include <string>

#include "io/socket_transport.h"
#include "io/tls_context.h"

struct ssl_st;
struct ssl_session_st;

namespace io {

// A TLS session of an earlier connection, to be resumed by a later one. Empty when there is
// none (yet). Its tickets never leave OpenSSL.
class TlsResumption {
 public:
  TlsResumption() = default;
  explicit operator bool() const { return session_ != nullptr; }
  ssl_session_st* get() const { return session_.get(); }

 private:
  friend class TlsTransport;
  explicit TlsResumption(ssl_session_st* owned);
  std::shared_ptr<ssl_session_st> session_;
};

// How a handshake went: end kOk, or why not (kTimeout, kBound, kStopped, kClosed, kFailed)
// with reason a short text for the log: "unknown issuer", "name mismatch", "expired",
// "pin mismatch", "closed by the peer", "timed out", "stopped", or OpenSSL's own error text
// (for instance a plain server's answer: "wrong version number").
struct TlsHandshake {
  NetEnd end = NetEnd::kOk;
  std::string reason;
  bool ok() const { return end == NetEnd::kOk; }
};

class TlsTransport : public SocketTransport {
 public:
  ~TlsTransport() override;

  // The client's handshake over a connected socket (the socket transport's wake comes along).
  // host: the name or address the client was given, checked against the certificate (an
  // address in brackets is taken without them). resume: a session to offer, or empty.
  // wait_ms bounds each wait of the handshake (0 or less: none of its own); bound, when not
  // Never(), bounds the whole handshake and stays the transport's bound. On success *out
  // holds the transport; else *out is empty and the socket closed.
  static TlsHandshake Connect(std::unique_ptr<SocketTransport> plain,
                              const std::shared_ptr<TlsContext>& context,
                              const std::string& host, int wait_ms,
                              const TlsResumption& resume, std::unique_ptr<TlsTransport>* out,
                              base::Deadline bound = base::Deadline::Never());
  // The server's side of the handshake, with a server context.
  static TlsHandshake Accept(std::unique_ptr<SocketTransport> plain,
                             const std::shared_ptr<TlsContext>& context, int wait_ms,
                             std::unique_ptr<TlsTransport>* out,
                             base::Deadline bound = base::Deadline::Never());

  NetResult Receive(void* buf, size_t len, int wait_ms) override;
  NetResult Send(const void* data, size_t len, int wait_ms) override;

  // Sends the close alert (the end of the stream as TLS marks it), waiting at most wait_ms
  // for room; the peer's own alert is not waited for. kOk when it went.
  NetEnd Shutdown(int wait_ms);

  // The session to resume on a later connection: the latest one the server handed out.
  TlsResumption Resumption() const;
  bool resumed() const;
  // OpenSSL's text of the latest failure of Receive or Send (kFailed with EPROTO), for the log.
  const std::string& last_error() const { return last_error_; }

 private:
  TlsTransport(base::UniqueFd fd, std::shared_ptr<TlsContext> context);
  // The TLS connection over plain's socket (its wake and the bound come along), before the
  // handshake: false with *error OpenSSL's text when it cannot be made.
  static bool Wrap(std::unique_ptr<SocketTransport> plain,
                   const std::shared_ptr<TlsContext>& context, base::Deadline bound,
                   std::unique_ptr<TlsTransport>* tls, std::string* error);
  // Runs the handshake to its end.
  TlsHandshake Handshake(int wait_ms);
  // After a call that did not complete: the wait OpenSSL asks for (kOk when it came), or
  // how the call ends (error set for kFailed).
  NetEnd AfterCall(int ret, base::Deadline own, int* error);

 public:
  // OpenSSL's callback for a session the server hands out (set on client contexts).
  static int NewSession(ssl_st* ssl, ssl_session_st* session);

 private:

  std::shared_ptr<TlsContext> context_;
  ssl_st* ssl_ = nullptr;
  TlsResumption latest_;
  std::string last_error_;
};

}  // namespace io
