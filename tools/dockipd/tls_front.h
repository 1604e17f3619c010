#pragma once
// TLS for dockipd's connections (--tls-cert, --tls-key). The connection code reads and writes
// plain sockets; a TLS connection is handed to it as one end of a socket pair, and a thread
// of the connection's own moves the bytes between the pair's other end and the TLS
// connection. So the request handling is the same code with TLS or without.
//
// The pump ends when either side ends: the client's end (or a broken record) closes the
// pair, the connection code's close sends the close alert; the server's stop ends it too.
#include <memory>
#include <string>

#include "base/unique_fd.h"
#include "io/tls_context.h"

namespace dockipd {

class Server;

// The server context, or a message naming the file that cannot be used.
std::shared_ptr<io::TlsContext> LoadTlsFront(const std::string& cert, const std::string& key,
                                             std::string* error);

// The handshake on an accepted connection (bounded by timeout_ms per wait and by the
// server's stop), then the pump on a thread of its own: the pair's end for the connection
// code, or an empty descriptor when the handshake failed (logged with OpenSSL's reason as
// "client ADDRESS: TLS refused: REASON").
base::UniqueFd StartTlsFront(Server& server, const std::shared_ptr<io::TlsContext>& context,
                             base::UniqueFd sock, const std::string& peer);

}  // namespace dockipd
