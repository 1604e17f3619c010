#include "serial/net_port.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cerrno>
#include <optional>

#include "base/strprintf.h"
#include "config/log.h"
#include "io/rfc2217_transport.h"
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

// RFC 2217: the settings and modem lines through the COM-PORT option of the transport.
class Rfc2217Control final : public PortControl {
 public:
  explicit Rfc2217Control(io::Rfc2217Transport& transport) : transport_(transport) {}
  int SetLine(int baud, const Framing& framing) override {
    return transport_.SetLine(baud, framing.databits, framing.parity, framing.stopbits);
  }
  int SetModemLines(int bits, bool on) override { return transport_.SetModemLines(bits, on); }
  int ModemStatus(int& bits) override { return transport_.ModemStatus(bits); }

 private:
  io::Rfc2217Transport& transport_;
};

// The device server's side of the connection may leave Nagle's rule on (ser2net does unless
// told otherwise): each of its small writes of a block (64 bytes at a time by default) then
// waits until the PC's kernel has acknowledged the one before. Once the PC has answered what
// it read (an XMODEM ACK after a block), Linux takes the connection for an interactive one and
// holds that acknowledgement for a reply to carry, up to 40 ms: longer than the silence that
// ends a block, so the block arrived cut. Quick-ack mode makes every receive acknowledged at
// once; a send of ours can end it, so it is set again before every read.
class QuickAckTransport final : public io::Transport {
 public:
  QuickAckTransport(std::unique_ptr<io::Transport> inner, int socket)
      : inner_(std::move(inner)), socket_(socket) {}
  size_t WriteAll(const uint8_t* data, size_t len, int timeout_ms) override {
    return inner_->WriteAll(data, len, timeout_ms);
  }
  io::ReadResult Read(uint8_t* buf, size_t len, int total_ms, int gap_ms,
                      io::ReadStart start = io::ReadStart::kFresh) override {
    QuickAck();
    return inner_->Read(buf, len, total_ms, gap_ms, start);
  }
  io::ReadResult ReadBlock(uint8_t* buf, size_t len, io::ReadShape shape, int total_ms,
                           int gap_ms) override {
    QuickAck();
    return inner_->ReadBlock(buf, len, shape, total_ms, gap_ms);
  }
  void FlushInput() override { inner_->FlushInput(); }
  void SetWake(io::Wake wake) override { inner_->SetWake(std::move(wake)); }

 private:
  void QuickAck() {
    const int on = 1;
    (void)::setsockopt(socket_, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
  }

  std::unique_ptr<io::Transport> inner_;
  int socket_;  // owned by inner_
};

void Report(config::RepeatThrottle* repeats, const std::string& text) {
  const std::optional<std::string> line = repeats ? repeats->Pass(text) : text;
  if (line) config::LogError("%s", line->c_str());
}

}  // namespace

CommHandle OpenNetPort(const NetDevice& device, int baud, const Framing& framing,
                       const LineOptions& options, config::RepeatThrottle* repeats) {
  if (!options.connect) {
    config::LogError("Comm Connect Error: no network support for %s", device.text.c_str());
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
  CommHandle handle;
  if (device.scheme == NetScheme::kTcp) {
    auto port = std::make_unique<RawNetPort>(std::move(socket));
    PortControl* control = port.get();
    const int fd = port->fd();
    handle = std::make_unique<CommPort>(std::make_unique<QuickAckTransport>(std::move(port), fd),
                                        options, control);
  } else {
    auto plain = std::make_unique<io::SocketTransport>(std::move(socket));
    plain->SetWake(wake);
    auto port = std::make_unique<io::Rfc2217Transport>(std::move(plain));
    auto control = std::make_unique<Rfc2217Control>(*port);
    // The line's settings must all be taken before the line is used.
    int rc = port->Negotiate();
    if (rc == 0) rc = control->SetLine(baud, framing);
    // A modem line watches carrier and ring, which the server then reports as they change.
    if (rc == 0 && options.modemline)
      rc = port->SetModemStateMask(TIOCM_CAR | TIOCM_RNG | TIOCM_DSR | TIOCM_CTS);
    // DTR and RTS are raised while the port is open, as a local port's are. Their replies are
    // not waited for: a server whose port has no modem lines (ser2net on a pseudo-terminal)
    // sends none, and a server that raised them itself when it opened its port loses nothing.
    if (rc == 0) rc = port->SetModemLines(TIOCM_DTR | TIOCM_RTS, true, false);
    if (rc != 0) {
      if (rc != ECANCELED)
        Report(repeats, base::StrPrintf("Comm RFC 2217 Error: %s: %s", device.text.c_str(),
                                        port->reason().c_str()));
      return nullptr;
    }
    PortControl* raw = control.get();
    const int fd = port->fd();
    handle = std::make_unique<CommPort>(std::make_unique<QuickAckTransport>(std::move(port), fd),
                                        options, raw);
    handle->AdoptControl(std::move(control));
  }
  handle->set_network_device(device.text);
  return handle;
}

}  // namespace serial
