/*
 * Makes the TLS context on first use, then swaps the caller's plain transport for a TLS one built
 * over it.
 */
#include "net/tls_client.h"

#include "config/log.h"

namespace net {

int TlsClient::Start(const std::string& host, const std::string& port, int wait_ms,
                     std::unique_ptr<io::SocketTransport>* transport,
                     const io::TlsResumption& resume, io::TlsTransport** tls) {
  if (!context_) {
    std::string error;
    if (io::TlsContext::MakeClient(settings_, &context_, &error) != 0) {
      transport->reset();
      config::LogError("TLS to %s:%s not started: %s", host.c_str(), port.c_str(),
                       error.c_str());
      return -1;
    }
  }
  std::unique_ptr<io::TlsTransport> made;
  // The move gives up the plain connection, so the refusal below needs no reset, unlike the
  // settings failure above.
  const io::TlsHandshake h = io::TlsTransport::Connect(std::move(*transport), context_, host,
                                                       wait_ms, resume, &made);
  if (!h.ok()) {
    config::LogError("TLS to %s:%s refused: %s", host.c_str(), port.c_str(), h.reason.c_str());
    return -1;
  }
  // Taken before the move empties made; *transport owns the object, and a failed start leaves *tls
  // unwritten.
  if (tls != nullptr) *tls = made.get();
  *transport = std::move(made);
  return 0;
}

}  // namespace net
