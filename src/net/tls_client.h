#pragma once
// A network client's TLS: off (the plain bytes of old), or on with its certificate checks.
// Each session holds its own; the OpenSSL context is made at the first connection and kept
// for the session's later ones (the FTP data connections resume the control connection's
// session through it).
//
// Start puts TLS over a connection just made and writes the log line of a refusal, naming
// the reason (see io/tls_transport.h) and the server; a refused connection is closed without
// a byte of the session's sent.
#include <memory>
#include <string>

#include "io/socket_transport.h"
#include "io/tls_context.h"
#include "io/tls_transport.h"

namespace net {

class TlsClient {
 public:
  TlsClient() = default;  // off
  TlsClient(bool on, io::TlsSettings settings) : on_(on), settings_(std::move(settings)) {}
  bool on() const { return on_; }
  const io::TlsSettings& settings() const { return settings_; }

  // TLS over *transport, connected to host (the name or address as the client was given
  // it) at port (for the log): 0 with *transport replaced by the TLS transport (also *tls
  // when given); -1 with *transport empty when the settings cannot be used or the handshake
  // failed, and the log line written. wait_ms bounds each wait of the handshake.
  int Start(const std::string& host, const std::string& port, int wait_ms,
            std::unique_ptr<io::SocketTransport>* transport,
            const io::TlsResumption& resume = {}, io::TlsTransport** tls = nullptr);

 private:
  bool on_ = false;
  io::TlsSettings settings_;
  std::shared_ptr<io::TlsContext> context_;
};

}  // namespace net
