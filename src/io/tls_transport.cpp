// Every OpenSSL call here is non-blocking: it is tried, and when it wants the socket readable
// or writable the socket transport's own wait (its times, bound, floor and wake) runs before
// it is tried again with the same arguments, as OpenSSL requires.
#include "io/tls_transport.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <poll.h>

#include <cerrno>
#include <cstring>

#include "io/tls_bio.h"

namespace io {
namespace {

// An address given in brackets (as beside a port) is the address.
std::string Unbracketed(const std::string& host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    return host.substr(1, host.size() - 2);
  return host;
}

bool IsAddress(const std::string& host) {
  unsigned char buf[16];
  return ::inet_pton(AF_INET, host.c_str(), buf) == 1 ||
         ::inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

std::string EndReason(NetEnd end) {
  switch (end) {
    case NetEnd::kClosed:
      return "closed by the peer";
    case NetEnd::kTimeout:
    case NetEnd::kBound:
    case NetEnd::kSlow:
      return "timed out";
    case NetEnd::kStopped:
      return "stopped";
    default:
      return "failed";
  }
}

}  // namespace

TlsResumption::TlsResumption(ssl_session_st* owned) : session_(owned, SSL_SESSION_free) {}

TlsTransport::TlsTransport(base::UniqueFd fd, std::shared_ptr<TlsContext> context)
    : SocketTransport(std::move(fd)), context_(std::move(context)) {}

TlsTransport::~TlsTransport() {
  if (ssl_ == nullptr) return;
  // One try at the close alert, without a wait: a peer that reads to the end sees it.
  if (SSL_is_init_finished(ssl_)) {
    ERR_clear_error();
    (void)SSL_shutdown(ssl_);
  }
  SSL_free(ssl_);
  ERR_clear_error();
}

int TlsTransport::NewSession(ssl_st* ssl, ssl_session_st* session) {
  auto* self = static_cast<TlsTransport*>(SSL_get_app_data(ssl));
  if (self == nullptr) return 0;
  self->latest_ = TlsResumption(session);
  return 1;  // the session is ours now
}

bool TlsTransport::Wrap(std::unique_ptr<SocketTransport> plain,
                        const std::shared_ptr<TlsContext>& context, base::Deadline bound,
                        std::unique_ptr<TlsTransport>* tls, std::string* error) {
  const Wake wake = plain->wake();
  tls->reset(new TlsTransport(plain->ReleaseSocket(), context));
  plain.reset();
  TlsTransport& t = **tls;
  t.SetWake(wake);
  t.SetBound(bound);
  ERR_clear_error();
  t.ssl_ = SSL_new(context->get());
  BIO* bio = t.ssl_ ? NewSocketBio(t.fd()) : nullptr;
  if (bio == nullptr) {
    *error = TakeOpensslError();
    return false;
  }
  SSL_set_bio(t.ssl_, bio, bio);
  SSL_set_app_data(t.ssl_, &t);
  return true;
}

TlsHandshake TlsTransport::Connect(std::unique_ptr<SocketTransport> plain,
                                   const std::shared_ptr<TlsContext>& context,
                                   const std::string& host, int wait_ms,
                                   const TlsResumption& resume,
                                   std::unique_ptr<TlsTransport>* out, base::Deadline bound) {
  out->reset();
  std::unique_ptr<TlsTransport> tls;
  if (std::string error; !Wrap(std::move(plain), context, bound, &tls, &error))
    return {NetEnd::kFailed, error};
  SSL_set_connect_state(tls->ssl_);
  const std::string name = Unbracketed(host);
  const bool address = IsAddress(name);
  // With a pin the pinned certificate is the server's identity (io/tls_context.h).
  if (context->pin().empty()) {
    const int set = address ? X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(tls->ssl_), name.c_str())
                            : SSL_set1_host(tls->ssl_, name.c_str());
    if (set != 1) return {NetEnd::kFailed, "cannot check the name " + name};
  }
  // The server name (SNI) for servers with several sites; an address is never sent as one.
  if (!address && !name.empty()) SSL_set_tlsext_host_name(tls->ssl_, name.c_str());
  if (resume) SSL_set_session(tls->ssl_, resume.get());
  TlsHandshake result = tls->Handshake(wait_ms);
  if (result.ok()) *out = std::move(tls);
  return result;
}

TlsHandshake TlsTransport::Accept(std::unique_ptr<SocketTransport> plain,
                                  const std::shared_ptr<TlsContext>& context, int wait_ms,
                                  std::unique_ptr<TlsTransport>* out, base::Deadline bound) {
  out->reset();
  std::unique_ptr<TlsTransport> tls;
  if (std::string error; !Wrap(std::move(plain), context, bound, &tls, &error))
    return {NetEnd::kFailed, error};
  SSL_set_accept_state(tls->ssl_);
  TlsHandshake result = tls->Handshake(wait_ms);
  if (result.ok()) *out = std::move(tls);
  return result;
}

TlsHandshake TlsTransport::Handshake(int wait_ms) {
  for (;;) {
    ERR_clear_error();
    const int r = SSL_do_handshake(ssl_);
    if (r == 1) break;
    int error = 0;
    const NetEnd end = AfterCall(r, base::Deadline::InOrNever(wait_ms), &error);
    if (end == NetEnd::kOk) continue;
    if (end != NetEnd::kFailed) return {end, EndReason(end)};
    const long verify = context_->client() ? SSL_get_verify_result(ssl_) : X509_V_OK;
    if (verify != X509_V_OK) return {end, VerifyReason(verify)};
    if (!last_error_.empty()) return {end, last_error_};
    return {end, error ? std::strerror(error) : "failed"};
  }
  // The pin once more on the certificate the handshake ended with: the callback saw it, but
  // a mismatch must never pass, whatever path the verification took.
  if (context_->client() && !context_->pin().empty()) {
    X509* cert = SSL_get0_peer_certificate(ssl_);
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (cert == nullptr || X509_digest(cert, EVP_sha256(), md, &len) != 1 ||
        std::string(reinterpret_cast<const char*>(md), len) != context_->pin())
      return {NetEnd::kFailed, "pin mismatch"};
  }
  return {};
}

NetEnd TlsTransport::AfterCall(int ret, base::Deadline own, int* error) {
  const int saved_errno = errno;
  switch (SSL_get_error(ssl_, ret)) {
    case SSL_ERROR_WANT_READ: {
      const NetEnd end = WaitFor(POLLIN, own);
      if (end == NetEnd::kFailed) *error = errno;
      return end;
    }
    case SSL_ERROR_WANT_WRITE: {
      const NetEnd end = WaitFor(POLLOUT, own);
      if (end == NetEnd::kFailed) *error = errno;
      return end;
    }
    case SSL_ERROR_ZERO_RETURN:
      return NetEnd::kClosed;
    case SSL_ERROR_SYSCALL:
      last_error_ = TakeOpensslError();
      if (saved_errno == 0) return NetEnd::kClosed;
      *error = saved_errno;
      if (last_error_.empty()) last_error_ = std::strerror(saved_errno);
      return NetEnd::kFailed;
    default:
      last_error_ = TakeOpensslError();
      *error = EPROTO;
      return NetEnd::kFailed;
  }
}

NetResult TlsTransport::Receive(void* buf, size_t len, int wait_ms) {
  if (StopSeenBeforeMove()) return {0, NetEnd::kStopped, 0};
  if (len == 0) return {};
  const base::Deadline own = base::Deadline::InOrNever(wait_ms);
  for (;;) {
    ERR_clear_error();
    errno = 0;
    size_t n = 0;
    const int r = SSL_read_ex(ssl_, buf, len, &n);
    if (r == 1) {
      Moved(n);
      return {n, NetEnd::kOk, 0};
    }
    int error = 0;
    const NetEnd end = AfterCall(r, own, &error);
    if (end != NetEnd::kOk) return {0, end, error};
  }
}

NetResult TlsTransport::Send(const void* data, size_t len, int wait_ms) {
  const char* p = static_cast<const char*>(data);
  size_t done = 0;
  if (StopSeenBeforeMove()) return {0, NetEnd::kStopped, 0};
  while (done < len) {
    ERR_clear_error();
    errno = 0;
    size_t n = 0;
    const int r = SSL_write_ex(ssl_, p + done, len - done, &n);
    if (r == 1) {
      done += n;
      Moved(n);
      continue;
    }
    // The wait's own time starts anew with every wait, as on a plain socket.
    int error = 0;
    const NetEnd end = AfterCall(r, base::Deadline::InOrNever(wait_ms), &error);
    if (end != NetEnd::kOk) return {done, end, error};
  }
  return {done, NetEnd::kOk, 0};
}

NetEnd TlsTransport::Shutdown(int wait_ms) {
  const base::Deadline own = base::Deadline::InOrNever(wait_ms);
  for (;;) {
    ERR_clear_error();
    errno = 0;
    const int r = SSL_shutdown(ssl_);
    // 0: our alert went and the peer's has not come, which is not waited for.
    if (r >= 0) return NetEnd::kOk;
    int error = 0;
    const NetEnd end = AfterCall(r, own, &error);
    if (end != NetEnd::kOk) return end;
  }
}

TlsResumption TlsTransport::Resumption() const {
  if (latest_) return latest_;
  SSL_SESSION* session = SSL_get1_session(ssl_);
  return session ? TlsResumption(session) : TlsResumption();
}

bool TlsTransport::resumed() const { return SSL_session_reused(ssl_) == 1; }

}  // namespace io
