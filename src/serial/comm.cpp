// Ports by number: the device path, opening with the line settings of a kind, write, close
// and probe. The timed read lives in comm_read.cpp, the infrared handshake in ir_cradle.cpp.
#include "serial/comm.h"

#include <termios.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <utility>

#include "base/strprintf.h"
#include "config/log.h"
#include "config/settings.h"
#include "serial/device.h"
#include "serial/line_settings.h"
#include "serial/net_port.h"
#include "serial/port_control.h"
#include "serial/port_device.h"
#include "ui/requests.h"

namespace serial {

CommPort::CommPort(std::unique_ptr<io::Transport> transport, LineOptions options,
                   PortControl* control, SerialDevice* device)
    : io::Line(std::move(transport), options.interchardelay, kWriteTimeoutMs),
      options_(std::move(options)),
      control_(control),
      device_(device) {
  set_through_modem(options_.modemline);
  // The stop request ends a wait that no byte is filling (io/wake.h); the line code turns
  // this off for a transfer, which runs to its end.
  set_wake({ui::StopWakeFd(), &ui::StopCame});
}

CommPort::~CommPort() = default;

void CommPort::AdoptControl(std::unique_ptr<PortControl> control) {
  owned_control_ = std::move(control);
  control_ = owned_control_.get();
}

LineOptions LineOptionsFrom(const config::Settings& settings, config::PortMap ports) {
  LineOptions options;
  options.interchardelay = settings.interchardelay;
  options.altreadport = settings.altreadport != 0;
  options.modemline = settings.modemline != 0;
  options.ports = std::move(ports);
  return options;
}

namespace {

std::string MappedDevicePath(int port, const config::PortMap& map) {
  if (!map.commdevice.empty()) return map.commdevice;
  if (port >= 1 && port <= config::kPortMapHighest && !map.device[port].empty())
    return map.device[port];
  return base::StrPrintf("/dev/ttyS%d", port - 1);
}

}  // namespace

std::string PortDevicePath(int port, const LineOptions& options) {
  return MappedDevicePath(port, options.ports);
}

std::string PortNetworkDevice(int port, const config::PortMap& ports) {
  std::string path = MappedDevicePath(port, ports);
  return IsNetDevice(path) ? path : std::string();
}

std::string PortShown(int port, const config::PortMap& ports) {
  if (!ports.commdevice.empty()) return ports.commdevice;
  const std::string network_device = PortNetworkDevice(port, ports);
  return network_device.empty() ? base::StrPrintf("%d", port) : network_device;
}

CommHandle OpenPortAt(const std::string& path, int baud, const Framing& framing,
                      const LineOptions& options, config::RepeatThrottle* repeats) {
  NetDevice net;
  const int form = ParseNetDevice(path, &net);
  if (form == kNetMalformed) {
    config::LogError("Comm Device Error: not HOST:PORT: %s", path.c_str());
    return nullptr;
  }
  if (form == 0) return OpenNetPort(net, baud, framing, options, repeats);
  base::UniqueFd fd;
  termios reported;
  if (OpenConfiguredPort(path, baud, framing, fd, reported) != 0) return nullptr;
  auto device = std::make_unique<SerialDevice>(std::move(fd), reported);
  SerialDevice* raw = device.get();
  return std::make_unique<CommPort>(std::move(device), options, raw, raw);
}

CommHandle comm_open(int port, int baud, int kind, const LineOptions& options,
                     config::RepeatThrottle* repeats) {
  if (kind == kKindIrda) {
    int rc = ir_cradle_set_baud(port, baud, options);
    if (rc != 0 && rc != kIrStopped) rc = ir_cradle_set_baud(port, baud, options);
    if (rc != 0) return nullptr;  // the handshake has logged why, or the line is stopping
  }
  return OpenPortAt(PortDevicePath(port, options), baud, FramingFor(kind, options.framing),
                    options, repeats);
}

CommHandle comm_attach_device(base::UniqueFd fd, const LineOptions& options) {
  auto device = std::make_unique<SerialDevice>(std::move(fd));
  SerialDevice* raw = device.get();
  return std::make_unique<CommPort>(std::move(device), options, raw, raw);
}

CommHandle comm_attach(std::unique_ptr<io::Transport> transport, const LineOptions& options) {
  if (!transport) return nullptr;
  return std::make_unique<CommPort>(std::move(transport), options);
}

int comm_write(CommPort& port, const uint8_t* data, int len) { return port.Write(data, len); }

void comm_close(CommHandle& port) { port.reset(); }

int comm_probe(int port, const LineOptions& options, config::RepeatThrottle* repeats) {
  int err = 0;
  base::UniqueFd fd = OpenPortDevice(PortDevicePath(port, options), err);
  if (!fd) {
    // Standard output, not the log: the USB wait probes every second. One line per report,
    // ended by a bare line feed, as the journal and a terminal take it.
    const std::string text = base::StrPrintf("Comm CreateFile Error: %d", err);
    const std::optional<std::string> line = repeats ? repeats->Pass(text) : text;
    if (line) {
      std::printf("%s\n", line->c_str());
      std::fflush(stdout);
    }
    return -1;
  }
  ClosePortDevice(fd);
  return 0;
}

}  // namespace serial
