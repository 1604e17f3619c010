#include "protocol/cradle_connect.h"

#include <cerrno>

#include "net/connect.h"
#include "serial/net_port.h"

namespace protocol {

serial::NetConnector CradleConnector(int timeout_ms) {
  return [timeout_ms](const serial::NetDevice& device, const io::Wake& wake,
                      base::UniqueFd* socket) {
    net::Connected connected;
    net::SockError error;
    const int rc = net::ConnectTransport(device.host, device.port, wake, timeout_ms, &connected,
                                         &error);
    if (rc == net::kSockResolve) return EADDRNOTAVAIL;
    if (rc != net::kSockOk) return error.number != 0 ? error.number : ECONNREFUSED;
    // The transport set TCP_NODELAY; the port takes the socket on as its own transport.
    *socket = connected.transport->ReleaseSocket();
    return 0;
  };
}

serial::LineOptions WithCradleConnector(serial::LineOptions options) {
  options.connect = CradleConnector(serial::kNetConnectMs);
  return options;
}

}  // namespace protocol
