#include "serial/net_port.h"

#include <sys/socket.h>

#include <cerrno>
#include <optional>

#include "base/strprintf.h"
#include "config/log.h"
#include "io/socket_transport.h"
#include "serial/port_control.h"
#include "ui/requests.h"

namespace serial {
namespace {

// Raw TCP: the bytes as they are, no settings and no modem lines.
class RawNetPort final : public io::SocketTransport, public PortControl {
 public:
  explicit RawNetPort(base::UniqueFd fd) : io::SocketTransport(std::move(fd)) {}
  int SetLine(int, const Framing&) override { return 0; }
  int SetModemLines(int, bool) override { return 0; }
  int ModemStatus(int& bits) override {
    bits = 0;
    return ENOTTY;
  }
  // What has reached the PC is what the socket holds: thrown away as a serial device's
  // input queue is.
  void FlushInput() override {
    io::SocketTransport::FlushInput();
    uint8_t buf[1024];
    while (::recv(fd(), buf, sizeof buf, MSG_DONTWAIT) > 0) {
    }
  }
};

void Report(config::RepeatThrottle* repeats, const std::string& text) {
  const std::optional<std::string> line = repeats ? repeats->Pass(text) : text;
  if (line) config::LogError("%s", line->c_str());
}

}  // namespace

CommHandle OpenNetPort(const NetDevice& device, int baud, const Framing& framing,
                       const LineOptions& options, config::RepeatThrottle* repeats) {
  (void)baud;
  (void)framing;
  if (!options.connect) {
    config::LogError("Comm Connect Error: no network support for %s", device.text.c_str());
    return nullptr;
  }
  if (device.scheme == NetScheme::kRfc2217) {
    config::LogError("Comm Connect Error: RFC 2217 is not supported yet: %s",
                     device.text.c_str());
    return nullptr;
  }
  const io::Wake wake{ui::StopWakeFd(), &ui::StopCame};
  base::UniqueFd socket;
  const int err = options.connect(device, wake, &socket);
  if (err != 0) {
    if (err != ECANCELED)
      Report(repeats, base::StrPrintf("Comm Connect Error: %d %s", err, device.text.c_str()));
    return nullptr;
  }
  auto port = std::make_unique<RawNetPort>(std::move(socket));
  PortControl* control = port.get();
  CommHandle handle = std::make_unique<CommPort>(std::move(port), options, control);
  handle->set_network_device(device.text);
  return handle;
}

}  // namespace serial
