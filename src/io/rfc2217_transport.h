#pragma once
// A network serial port: Telnet with the COM-PORT-OPTION (RFC 2217) over a connected socket,
// as a line transport. The reads and writes carry the serial data only: 0xFF is doubled on the
// way out and undone on the way in, and every option reply, command and subnegotiation of the
// server is consumed here, also when it arrives split across reads or between data bytes.
// The reads follow the one timed-read rule of io/timed_read.h, as the descriptor transport's
// do; only data bytes push the gap deadline on. A peer that closes or resets the connection is ReadEnd::kLost.
//
// Use: build it on the connected socket, call Negotiate, then SetLine and the rest. Every
// setting waits for the server's acknowledgement (the command's reply, code + 100) within
// the reply time; data that arrives meanwhile is kept for the next read. The calls return 0
// or an errno-like code, and reason() then holds a short text for the log:
//   ETIMEDOUT        "no reply to SET-BAUDRATE within 5000 ms"
//   EPROTONOSUPPORT  "the server refused COM-PORT-OPTION" (or BINARY)
//   EINVAL           "the server set 9600 baud, not 19200" (a setting it did not take),
//                    or a value the protocol cannot carry ("no stop size 3")
//   ECONNRESET etc.  "connection lost (Connection reset by peer)"
//   ECANCELED        "stopped" (the wake came during the wait)
//
// One thread uses a transport at a time, as with a serial device.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "io/socket_transport.h"
#include "io/telnet_codec.h"
#include "io/timed_read.h"
#include "io/transport.h"

namespace io {

// How long a setting may wait for the server's acknowledgement by default.
inline constexpr int kRfc2217ReplyMs = 5000;

class Rfc2217Transport final : public TimedReadTransport {
 public:
  // Takes the connected socket (its wake comes along). Nothing is sent before Negotiate.
  explicit Rfc2217Transport(std::unique_ptr<SocketTransport> socket,
                            int reply_ms = kRfc2217ReplyMs);
  // A DTR this side raised is dropped as the connection closes, as a local port's close drops
  // it: a modem behind the server hangs up although the server may keep its port open.
  ~Rfc2217Transport() override;

  // Offers and asks for BINARY both ways and SUPPRESS-GO-AHEAD, and offers COM-PORT-OPTION;
  // waits until the server has answered them all. 0 when it took BINARY both ways and
  // COM-PORT-OPTION (a refused SUPPRESS-GO-AHEAD does no harm on a binary stream).
  int Negotiate();

  // The line's framing: baud, data bits (5..8), parity (0 none, 1 odd, 2 even), stop bits
  // (1 or 2), and no flow control. Each is sent and acknowledged in turn.
  int SetLine(int baud, int databits, int parity, int stopbits);
  // Raises (on) or drops the modem control lines in tiocm_bits (TIOCM_DTR, TIOCM_RTS). With
  // await_reply off, the commands go out and their replies are taken whenever they come: a
  // server whose port has no modem lines (a pseudo-terminal behind ser2net) never answers.
  int SetModemLines(int tiocm_bits, bool on, bool await_reply = true);
  // Which modem-state changes the server reports (NOTIFY-MODEMSTATE), as TIOCM_CAR, TIOCM_RNG,
  // TIOCM_DSR, TIOCM_CTS bits.
  int SetModemStateMask(int tiocm_bits);
  // The latest modem state the server reported (after taking what has arrived, without a
  // wait), as TIOCM_CAR, TIOCM_RNG, TIOCM_DSR, TIOCM_CTS plus the TIOCM_DTR and TIOCM_RTS
  // this side set. ENOTTY while no report has come (as a device without status lines).
  int ModemStatus(int& tiocm_bits);
  // PURGE-DATA of both of the server's buffers, acknowledged, and the local input dropped.
  int Purge();

  const std::string& reason() const { return reason_; }
  bool lost() const { return lost_error_ != 0; }
  // The socket, for the caller's log (addresses) and tests.
  int fd() const { return socket_->fd(); }

  size_t WriteAll(const uint8_t* data, size_t len, int timeout_ms) override;
  // Drops the data held here and what has arrived on the socket (its commands still count).
  void FlushInput() override;
  void SetWake(Wake wake) override;

 private:
  // How one wait for the socket ended.
  enum class Pump {
    kData,     // data came (held_ grew)
    kOther,    // bytes came, commands only
    kNothing,  // nothing within the wait
    kLost,     // the connection ended or failed (lost_error_)
  };

  // The bytes of the timed read (io/timed_read.h): decoded data held first, else one receive.
  Pulled Pull(uint8_t* dst, size_t want, int wait_ms, bool watch_wake) override;
  // One receive of what is there, waiting up to wait_ms, decoded: data to held_, commands
  // answered and recorded. With watch_wake the wake ends the wait too (*woken set).
  Pump Receive(int wait_ms, bool watch_wake, bool* woken);
  // Takes every byte waiting on the socket without a wait.
  void Drain();
  // The reactions of the decoder, in one place.
  void OnEvent(const TelnetEvent& event);
  // Sends raw (already encoded) bytes; false with reason_ set when it could not.
  bool SendRaw(const std::vector<uint8_t>& bytes);
  // Sends one COM-PORT command and waits for its reply (or, when also is a command code, a
  // message of that code); the reply's value in *reply.
  int Command(uint8_t code, const std::vector<uint8_t>& value, std::vector<uint8_t>* reply,
              int also = -1);
  // Waits until done() or the reply time; what names the awaited thing in the reason.
  int WaitUntil(const std::function<bool()>& done, const std::string& what);
  int LostCode();

  std::unique_ptr<SocketTransport> socket_;
  int reply_ms_;
  TelnetDecoder decoder_;
  TelnetOptions options_;
  // held_ (of the timed read) is also where decoded data waits until it is read.
  // The latest reply of each COM-PORT command (index code), and how many have come.
  std::vector<uint8_t> replies_[13];
  unsigned reply_count_[13] = {};
  int modem_state_ = -1;  // TIOCM bits of the latest NOTIFY-MODEMSTATE; -1 none yet
  int control_lines_ = 0;  // TIOCM_DTR / TIOCM_RTS as set through SET-CONTROL
  int lost_error_ = 0;
  std::string reason_;
};

}  // namespace io
