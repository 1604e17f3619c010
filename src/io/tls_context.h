#pragma once
// What a TLS connection is checked against (the client side) or presents (the server side),
// made once and shared by every connection of a session.
//
// A client always checks the server's certificate; there is no way to switch that off:
//   - without a pin: the chain against the system's store (or only the site's CA file when
//     one is given), the validity dates, and the name the client connected to (a host name
//     against the certificate's DNS names, an address against its IP addresses);
//   - with a pin: the server's own certificate must be the pinned one (the SHA-256 of its DER
//     form) and within its dates. The pin is the site's own trust: a site with a self-made
//     certificate gives its pin instead of a CA, so neither the chain nor the name is needed.
// Keys never leave OpenSSL: nothing here logs or returns them.
#include <memory>
#include <string>

struct ssl_ctx_st;

namespace io {

struct TlsSettings {
  std::string ca_file;  // a PEM file of CAs; empty: the system's store
  std::string pin;      // "sha256:" and 64 hex digits, colons allowed, any case; empty: none
};

// The 32 bytes of a pin as text ("sha256:AB:CD..." or "sha256:abcd..."), or false.
bool ParsePin(const std::string& text, std::string* digest);

class TlsContext {
 public:
  ~TlsContext();
  TlsContext(const TlsContext&) = delete;
  TlsContext& operator=(const TlsContext&) = delete;

  // A client context: 0, or -1 with *error saying why (a CA file that cannot be loaded,
  // a pin that cannot be read) in OpenSSL's words where they are OpenSSL's.
  static int MakeClient(const TlsSettings& settings, std::shared_ptr<TlsContext>* out,
                        std::string* error);
  // A server context from a PEM certificate (chain) file and its key file: 0, or -1 with
  // *error naming the file and OpenSSL's error.
  static int MakeServer(const std::string& cert_file, const std::string& key_file,
                        std::shared_ptr<TlsContext>* out, std::string* error);

  ssl_ctx_st* get() const { return ctx_; }
  bool client() const { return client_; }
  // The pinned digest (32 bytes), empty without a pin.
  const std::string& pin() const { return pin_; }

 private:
  TlsContext(ssl_ctx_st* ctx, bool client) : ctx_(ctx), client_(client) {}
  ssl_ctx_st* ctx_;
  bool client_;
  std::string pin_;
};

// The reason of a failed check in the words the log uses: "unknown issuer", "name mismatch",
// "expired", "pin mismatch", or OpenSSL's own text of the verify error.
std::string VerifyReason(long verify_error);

// OpenSSL's text of the oldest error on this thread's queue (empty when none); the queue is
// cleared.
std::string TakeOpensslError();

}  // namespace io
