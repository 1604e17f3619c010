#pragma once
// Serial ports by number: open with the system's fixed line settings, the timed read that
// every line protocol relies on, write, close, probe, and the infrared cradle's baud
// handshake. Port n is the device that the options' port map names for it (commdevice for
// every port when that is set, else the entry of n), or /dev/ttyS<n-1> without one.
#include <cstdint>
#include <memory>
#include <string>

#include "base/unique_fd.h"
#include "config/port_map.h"
#include "config/repeat_throttle.h"
#include "io/line.h"
#include "io/transport.h"
#include "serial/net_device.h"

namespace config {
struct Settings;
}

namespace serial {

// Kinds of line, as comm_open takes them.
inline constexpr int kKindDirect = 0;  // also a modem line
inline constexpr int kKindIrda = 1;
inline constexpr int kKindUsb = 2;
inline constexpr int kKindBurst = 99;

// comm_read's extra for a plain read: no XMODEM block is expected.
inline constexpr int kNoBlockHint = -999;

// The read shape of comm_read's block hint: a read that starts with SOH ends with a 128-byte
// XMODEM block (lead byte, number, complement, data, one check byte plus extra). Empty for
// kNoBlockHint, and for a hint that leaves no block.
io::ReadShape BlockShape(int extra);

// How long a write to the line may take before the line counts as lost.
inline constexpr int kWriteTimeoutMs = 30000;

// Framing of a burst receive line (kind 99): 7 or 8 data bits, parity 0 none / 1 odd /
// 2 even, 1 or 2 stop bits. Other kinds always run 8N1.
struct Framing {
  int databits = 8;
  int parity = 0;
  int stopbits = 1;
};

// What the serial layer takes from the settings; a worker builds it from its own copy.
struct LineOptions {
  int interchardelay = 125;  // ms of silence that end a read once bytes have come
  bool altreadport = false;  // per-byte read mode
  bool modemline = false;    // a modem on a direct line (one rule of the per-byte mode)
  config::PortMap ports;     // the devices of the port numbers, fixed when the options are built
  Framing framing;           // kind 99 only
  // How a network cradle's port is reached (serial/net_device.h); without it a network
  // device does not open.
  NetConnector connect;
};

// The options of settings with the port map its caller read (config::ReadPortMap), so that
// every open and probe of a worker's run finds the same device.
LineOptions LineOptionsFrom(const config::Settings& settings, config::PortMap ports);

class SerialDevice;
class PortControl;

// An open port: a line with the serial read modes (the per-byte mode when altreadport is
// set) and, when it is a port, its settings and modem lines. Owned by whoever opened it;
// comm_close (or the destructor) closes it.
class CommPort final : public io::Line {
 public:
  ~CommPort() override;
  // control is the port's settings and modem lines, part of the transport or held beside it
  // (nullptr for a plain transport); device is the transport itself when that is a local
  // serial device, else nullptr.
  CommPort(std::unique_ptr<io::Transport> transport, LineOptions options,
           PortControl* control = nullptr, SerialDevice* device = nullptr);
  const LineOptions& options() const { return options_; }
  // The per-byte mode when altreadport is set, else the plain read.
  int TimedRead(uint8_t* buf, size_t len, int timeout_ms, io::ReadShape shape) override;
  // The per-byte mode reads on under its own gap timer, the plain mode as the line does.
  int TimedReadOn(uint8_t* buf, size_t len, int timeout_ms) override;
  // The port's settings and modem lines; nullptr for a plain transport (a relay, a socket
  // pair in tests).
  PortControl* control() const { return control_; }
  // The local serial device underneath; nullptr for a network port or another transport.
  SerialDevice* device() const { return device_; }
  // The port's device as the window and the log show it: the network device, or "" for a
  // local one.
  const std::string& network_device() const { return network_device_; }
  void set_network_device(std::string text) { network_device_ = std::move(text); }
  // Keeps a port control that is held beside the transport (and outlives no part of it).
  void AdoptControl(std::unique_ptr<PortControl> control);
  // Per-byte mode: how long one single-byte read may wait. A port starts with the short
  // wait it is opened with; the first per-byte read of the process lengthens it.
  int byte_wait_ms() const { return byte_wait_ms_; }
  void set_byte_wait_ms(int ms) { byte_wait_ms_ = ms; }

 private:
  int PerByteRead(uint8_t* buf, size_t len, int timeout_ms, io::ReadShape shape);

  LineOptions options_;
  PortControl* control_;
  SerialDevice* device_;
  std::string network_device_;
  std::unique_ptr<PortControl> owned_control_;
  int byte_wait_ms_ = 10;
};

using CommHandle = std::unique_ptr<CommPort>;

// The device path of port n.
std::string PortDevicePath(int port, const LineOptions& options);
// The network device of port n (serial/net_device.h), or "" when its device is local.
std::string PortNetworkDevice(int port, const config::PortMap& ports);
// Port n as the window, Info and the log name it: the device when commdevice names one (every
// port is that device then, so its number would mislead) or when the map leads n to a network
// device; otherwise the number, in decimal.
std::string PortShown(int port, const config::PortMap& ports);

// Opens port with the line settings of kind at baud; nullptr on failure (logged). A network
// port's failure to connect is written through repeats when given (a wait that connects
// again and again).
CommHandle comm_open(int port, int baud, int kind, const LineOptions& options,
                     config::RepeatThrottle* repeats = nullptr);
// Opens the device at path with framing at baud, DTR and RTS raised: a local device or a
// network cradle; nullptr on failure (logged, as comm_open says).
CommHandle OpenPortAt(const std::string& path, int baud, const Framing& framing,
                      const LineOptions& options, config::RepeatThrottle* repeats = nullptr);
// Puts an opened serial device under the line code.
CommHandle comm_attach_device(base::UniqueFd fd, const LineOptions& options);
// Puts an already open transport under the line code (tests: a relay or a socket pair).
CommHandle comm_attach(std::unique_ptr<io::Transport> transport, const LineOptions& options);

// Reads at most len bytes into buf, which holds len + 1: zero-filled over len bytes first,
// a 0 byte after the data. Returns the count, 0 when nothing came or the port failed.
// extra is kNoBlockHint, or the XMODEM check bytes beyond one (0 checksum, 1 CRC).
int comm_read(CommPort& port, uint8_t* buf, int len, int timeout_ms, int extra);
// Writes the whole buffer; returns the count written.
int comm_write(CommPort& port, const uint8_t* data, int len);
void comm_close(CommHandle& port);
// 0 when port can be opened right now (opened and closed at once), -1 when not; always 0 for
// a network port, whose connect is its own probe. A failure is
// written to standard output; through repeats, when given, which holds back the same error
// of a wait that probes again and again.
int comm_probe(int port, const LineOptions& options, config::RepeatThrottle* repeats = nullptr);
// The infrared cradle's baud hunt and switch to baud; 0 when the cradle acknowledged.
int ir_cradle_set_baud(int port, int baud, const LineOptions& options);
// ir_cradle_set_baud's result when the stop request ended the hunt (nothing is logged).
inline constexpr int kIrStopped = -13;

}  // namespace serial
