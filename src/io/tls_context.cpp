// The contexts over OpenSSL's SSL_CTX. A client context checks every certificate (see the
// header); with a pin the verify callback puts the pin in the chain's place and reports a
// different certificate as an application verify error, which VerifyReason names.
#include "io/tls_context.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <cctype>

#include "io/tls_transport.h"

namespace io {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool Sha256Der(X509* cert, std::string* digest) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (cert == nullptr || X509_digest(cert, EVP_sha256(), md, &len) != 1) return false;
  digest->assign(reinterpret_cast<const char*>(md), len);
  return true;
}

// With a pin: the server's certificate must be the pinned one and within its dates; what the
// chain would say otherwise (no known issuer, a self-made certificate) does not count.
int PinVerify(int ok, X509_STORE_CTX* store) {
  auto* ssl = static_cast<SSL*>(
      X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  const auto* context = static_cast<const TlsContext*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)));
  const int depth = X509_STORE_CTX_get_error_depth(store);
  if (depth == 0) {
    std::string digest;
    if (!Sha256Der(X509_STORE_CTX_get_current_cert(store), &digest) || digest != context->pin()) {
      X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
      return 0;
    }
    const int error = X509_STORE_CTX_get_error(store);
    if (!ok && (error == X509_V_ERR_CERT_HAS_EXPIRED || error == X509_V_ERR_CERT_NOT_YET_VALID))
      return 0;
  }
  X509_STORE_CTX_set_error(store, X509_V_OK);
  return 1;
}

}  // namespace

bool ParsePin(const std::string& text, std::string* digest) {
  static const std::string kPrefix = "sha256:";
  if (text.size() < kPrefix.size()) return false;
  for (size_t i = 0; i < kPrefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != kPrefix[i]) return false;
  std::string out;
  int high = -1;
  for (size_t i = kPrefix.size(); i < text.size(); ++i) {
    if (text[i] == ':') continue;
    const int v = HexValue(text[i]);
    if (v < 0) return false;
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<char>(high * 16 + v));
      high = -1;
    }
  }
  if (high >= 0 || out.size() != 32) return false;
  *digest = out;
  return true;
}

std::string TakeOpensslError() {
  const unsigned long e = ERR_get_error();
  ERR_clear_error();
  if (e == 0) return "";
  if (const char* reason = ERR_reason_error_string(e)) return reason;
  char text[256];
  ERR_error_string_n(e, text, sizeof text);
  return text;
}

std::string VerifyReason(long verify_error) {
  switch (verify_error) {
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
      return "unknown issuer";
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      return "name mismatch";
    case X509_V_ERR_CERT_HAS_EXPIRED:
      return "expired";
    case X509_V_ERR_APPLICATION_VERIFICATION:
      return "pin mismatch";
    default:
      return X509_verify_cert_error_string(verify_error);
  }
}

TlsContext::~TlsContext() { SSL_CTX_free(ctx_); }

int TlsContext::MakeClient(const TlsSettings& settings, std::shared_ptr<TlsContext>* out,
                           std::string* error) {
  std::string pin;
  if (!settings.pin.empty() && !ParsePin(settings.pin, &pin)) {
    *error = "tlspin is not sha256: and 64 hex digits";
    return -1;
  }
  ERR_clear_error();
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (ctx == nullptr) {
    *error = TakeOpensslError();
    return -1;
  }
  std::shared_ptr<TlsContext> made(new TlsContext(ctx, true));
  made->pin_ = pin;
  SSL_CTX_set_app_data(ctx, made.get());
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  // A server that ends a stream without its close alert ends it all the same (many web
  // servers do); the sessions' own counts and replies tell a cut transfer.
  SSL_CTX_set_options(ctx, SSL_OP_IGNORE_UNEXPECTED_EOF);
  SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  // The sessions the server hands out come to the connection (for resumption), not to a
  // shared cache.
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
  SSL_CTX_sess_set_new_cb(ctx, TlsTransport::NewSession);
  if (!pin.empty()) {
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, PinVerify);
  } else {
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    const int loaded = settings.ca_file.empty()
                           ? SSL_CTX_set_default_verify_paths(ctx)
                           : SSL_CTX_load_verify_locations(ctx, settings.ca_file.c_str(), nullptr);
    if (loaded != 1) {
      *error = settings.ca_file.empty() ? "the system's certificates: " + TakeOpensslError()
                                        : settings.ca_file + ": " + TakeOpensslError();
      return -1;
    }
  }
  *out = std::move(made);
  return 0;
}

int TlsContext::MakeServer(const std::string& cert_file, const std::string& key_file,
                           std::shared_ptr<TlsContext>* out, std::string* error) {
  ERR_clear_error();
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (ctx == nullptr) {
    *error = TakeOpensslError();
    return -1;
  }
  std::shared_ptr<TlsContext> made(new TlsContext(ctx, false));
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_options(ctx, SSL_OP_IGNORE_UNEXPECTED_EOF);
  SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  if (SSL_CTX_use_certificate_chain_file(ctx, cert_file.c_str()) != 1) {
    *error = cert_file + ": " + TakeOpensslError();
    return -1;
  }
  if (SSL_CTX_use_PrivateKey_file(ctx, key_file.c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_check_private_key(ctx) != 1) {
    *error = key_file + ": " + TakeOpensslError();
    return -1;
  }
  *out = std::move(made);
  return 0;
}

}  // namespace io
