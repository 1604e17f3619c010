// Every byte from the server goes through one decoder, whichever call took it off the socket
// (a line read, the wait for a setting's reply, a look at the modem state): data is held for
// the reads, and the decoder's events are acted on in OnEvent, the one place that changes the
// Telnet and COM-PORT state. So a reply or notification in the middle of a data block, or
// data while a setting waits, loses nothing and leaks nothing into the data.
#include "io/rfc2217_transport.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/deadline.h"
#include "base/write_all.h"
#include "io/timed_read.h"

namespace io {
namespace {

using namespace telnet;

// The COM-PORT-OPTION commands (client to server; the server's reply is code + 100).
constexpr uint8_t kSetBaudrate = 1;
constexpr uint8_t kSetDatasize = 2;
constexpr uint8_t kSetParity = 3;
constexpr uint8_t kSetStopsize = 4;
constexpr uint8_t kSetControl = 5;
constexpr uint8_t kNotifyModemstate = 7;
constexpr uint8_t kSetModemstateMask = 11;
constexpr uint8_t kPurgeData = 12;
constexpr uint8_t kReplyOffset = 100;

// SET-CONTROL values.
constexpr uint8_t kNoFlowControl = 1;
constexpr uint8_t kDtrOn = 8;
constexpr uint8_t kDtrOff = 9;
constexpr uint8_t kRtsOn = 11;
constexpr uint8_t kRtsOff = 12;

constexpr uint8_t kPurgeBoth = 3;

// The modem-state byte: the lines in the high nibble, their changes in the low one.
struct ModemBit {
  uint8_t state;
  uint8_t delta;
  int tiocm;
};
constexpr ModemBit kModemBits[] = {
    {0x80, 0x08, TIOCM_CAR},
    {0x40, 0x04, TIOCM_RNG},
    {0x20, 0x02, TIOCM_DSR},
    {0x10, 0x01, TIOCM_CTS},
};

const char* CommandName(uint8_t code) {
  switch (code) {
    case kSetBaudrate: return "SET-BAUDRATE";
    case kSetDatasize: return "SET-DATASIZE";
    case kSetParity: return "SET-PARITY";
    case kSetStopsize: return "SET-STOPSIZE";
    case kSetControl: return "SET-CONTROL";
    case kSetModemstateMask: return "SET-MODEMSTATE-MASK";
    case kPurgeData: return "PURGE-DATA";
    default: return "COM-PORT-OPTION";
  }
}

constexpr size_t kChunk = 4096;

}  // namespace

Rfc2217Transport::Rfc2217Transport(std::unique_ptr<SocketTransport> socket, int reply_ms)
    : socket_(std::move(socket)), reply_ms_(reply_ms) {
  wake_ = socket_->wake();
  options_.Support(kBinary, true, true);
  options_.Support(kSuppressGoAhead, true, true);
  // COM-PORT-OPTION is the client's to offer; a server that offers it is refused.
  options_.Support(kComPort, true, false);
}

Rfc2217Transport::~Rfc2217Transport() {
  if (lost() || !(control_lines_ & TIOCM_DTR)) return;
  // One try without a wait: a closing line is never held up by a server that takes nothing.
  const std::vector<uint8_t> off = TelnetSubneg(kComPort, kSetControl, {kDtrOff});
  (void)::send(fd(), off.data(), off.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

void Rfc2217Transport::SetWake(Wake wake) {
  wake_ = wake;
  socket_->SetWake(std::move(wake));
}

int Rfc2217Transport::LostCode() {
  reason_ = lost_error_ == EPIPE ? "connection closed by the server"
                                 : std::string("connection lost (") + std::strerror(lost_error_) + ")";
  return lost_error_;
}

bool Rfc2217Transport::SendRaw(const std::vector<uint8_t>& bytes) {
  if (lost()) return false;
  if (base::SendAll(fd(), bytes.data(), bytes.size(), reply_ms_) == bytes.size()) return true;
  if (errno == ETIMEDOUT)
    reason_ = "the server takes nothing";
  else
    lost_error_ = errno ? errno : EPIPE;
  return false;
}

void Rfc2217Transport::OnEvent(const TelnetEvent& event) {
  switch (event.kind) {
    case TelnetEvent::Kind::kOption:
      if (auto answer = options_.Receive(event.verb, event.option); !answer.empty())
        SendRaw(answer);
      return;
    case TelnetEvent::Kind::kSubneg: {
      if (event.option != kComPort || event.value.empty()) return;
      const uint8_t code = event.value[0];
      if (code < kReplyOffset || code > kReplyOffset + kPurgeData) return;
      const uint8_t command = code - kReplyOffset;
      replies_[command].assign(event.value.begin() + 1, event.value.end());
      ++reply_count_[command];
      if (command == kNotifyModemstate && event.value.size() >= 2) {
        int bits = 0;
        for (const ModemBit& m : kModemBits)
          if (event.value[1] & m.state) bits |= m.tiocm;
        modem_state_ = bits;
      } else if (command == kPurgeData) {
        // Whatever came before the server emptied its buffers is old input too.
        held_.clear();
      }
      return;
    }
    case TelnetEvent::Kind::kCommand:
      return;  // GA, NOP and the like mean nothing to a binary stream
  }
}

Rfc2217Transport::Pump Rfc2217Transport::Receive(int wait_ms, bool watch_wake, bool* woken) {
  if (lost()) return Pump::kLost;
  pollfd fds[2] = {{fd(), POLLIN, 0}, {wake_.fd, POLLIN, 0}};
  const nfds_t count = watch_wake && wake_ ? 2 : 1;
  const int r = base::PollUntil(fds, count, base::Deadline::In(std::max(0, wait_ms)));
  if (r < 0) {
    lost_error_ = errno ? errno : EIO;
    return Pump::kLost;
  }
  if (count == 2 && (fds[1].revents & POLLIN) && wake_.came() && woken) *woken = true;
  if (fds[0].revents == 0) return Pump::kNothing;
  uint8_t raw[kChunk];
  const ssize_t n = ::recv(fd(), raw, sizeof raw, MSG_DONTWAIT);
  if (n == 0) {
    lost_error_ = EPIPE;
    return Pump::kLost;
  }
  if (n < 0) {
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) return Pump::kNothing;
    lost_error_ = errno;
    return Pump::kLost;
  }
  const size_t before = held_.size();
  decoder_.Feed(raw, static_cast<size_t>(n), &held_,
                [this](const TelnetEvent& e) { OnEvent(e); });
  if (lost()) return Pump::kLost;  // an answer could not go out
  return held_.size() > before ? Pump::kData : Pump::kOther;
}

void Rfc2217Transport::Drain() {
  // Bounded, so that a server that sends without end cannot hold the caller here.
  for (int i = 0; i < 64; ++i) {
    const Pump p = Receive(0, false, nullptr);
    if (p == Pump::kNothing || p == Pump::kLost) return;
  }
}

int Rfc2217Transport::WaitUntil(const std::function<bool()>& done, const std::string& what) {
  const base::Deadline deadline = base::Deadline::In(reply_ms_);
  for (;;) {
    if (done()) return 0;
    if (lost()) return LostCode();
    if (deadline.Passed()) {
      reason_ = "no reply to " + what + " within " + std::to_string(reply_ms_) + " ms";
      return ETIMEDOUT;
    }
    bool woken = false;
    Receive(deadline.PollMs(), true, &woken);
    if (woken) {
      reason_ = "stopped";
      return ECANCELED;
    }
  }
}

int Rfc2217Transport::Negotiate() {
  std::vector<uint8_t> out;
  for (const auto& part : {options_.Offer(kBinary), options_.Ask(kBinary),
                           options_.Offer(kSuppressGoAhead), options_.Ask(kSuppressGoAhead),
                           options_.Offer(kComPort)})
    out.insert(out.end(), part.begin(), part.end());
  if (!SendRaw(out)) return lost() ? LostCode() : ETIMEDOUT;
  // SUPPRESS-GO-AHEAD is not waited for: its answer is taken whenever it comes.
  using State = TelnetOptions::State;
  const int err = WaitUntil(
      [this] {
        return options_.local(kComPort) != State::kAsked &&
               options_.local(kBinary) != State::kAsked &&
               options_.remote(kBinary) != State::kAsked;
      },
      "the Telnet options");
  if (err != 0) return err;
  if (options_.local(kComPort) != State::kYes) {
    reason_ = "the server refused COM-PORT-OPTION";
    return EPROTONOSUPPORT;
  }
  if (options_.local(kBinary) != State::kYes || options_.remote(kBinary) != State::kYes) {
    reason_ = "the server refused BINARY";
    return EPROTONOSUPPORT;
  }
  return 0;
}

int Rfc2217Transport::Command(uint8_t code, const std::vector<uint8_t>& value,
                              std::vector<uint8_t>* reply, int also) {
  if (lost()) return LostCode();
  const unsigned before = reply_count_[code];
  const unsigned also_before = also >= 0 ? reply_count_[also] : 0;
  if (!SendRaw(TelnetSubneg(kComPort, code, value))) {
    if (lost()) return LostCode();
    return ETIMEDOUT;
  }
  const int err = WaitUntil(
      [&] {
        return reply_count_[code] != before || (also >= 0 && reply_count_[also] != also_before);
      },
      CommandName(code));
  if (err == 0 && reply) *reply = replies_[code];
  return err;
}

int Rfc2217Transport::SetLine(int baud, int databits, int parity, int stopbits) {
  if (baud <= 0) {
    reason_ = "no baud rate " + std::to_string(baud);
    return EINVAL;
  }
  if (databits < 5 || databits > 8) {
    reason_ = "no data size " + std::to_string(databits);
    return EINVAL;
  }
  if (parity < 0 || parity > 2) {
    reason_ = "no parity " + std::to_string(parity);
    return EINVAL;
  }
  if (stopbits != 1 && stopbits != 2) {
    reason_ = "no stop size " + std::to_string(stopbits);
    return EINVAL;
  }
  const uint32_t b = static_cast<uint32_t>(baud);
  struct Setting {
    uint8_t code;
    std::vector<uint8_t> value;
    const char* unit;
    long shown;
  };
  // The protocol's values: parity 1 none, 2 odd, 3 even; stop size 1 or 2.
  const Setting settings[] = {
      {kSetBaudrate,
       {static_cast<uint8_t>(b >> 24), static_cast<uint8_t>(b >> 16), static_cast<uint8_t>(b >> 8),
        static_cast<uint8_t>(b)},
       "baud", baud},
      {kSetDatasize, {static_cast<uint8_t>(databits)}, "data size", databits},
      {kSetParity, {static_cast<uint8_t>(parity + 1)}, "parity", parity + 1},
      {kSetStopsize, {static_cast<uint8_t>(stopbits)}, "stop size", stopbits},
  };
  for (const Setting& s : settings) {
    std::vector<uint8_t> reply;
    if (const int err = Command(s.code, s.value, &reply); err != 0) return err;
    // The server answers with what it set: a setting it could not take is a line that would
    // not work.
    if (reply != s.value) {
      long got = 0;
      for (uint8_t byte : reply) got = got << 8 | byte;
      const std::string unit = s.unit;
      reason_ = unit == "baud" ? "the server set " + std::to_string(got) + " baud, not " +
                                     std::to_string(s.shown)
                               : "the server set " + unit + " " + std::to_string(got) +
                                     ", not " + std::to_string(s.shown);
      return EINVAL;
    }
  }
  return Command(kSetControl, {kNoFlowControl}, nullptr);
}

int Rfc2217Transport::SetModemLines(int tiocm_bits, bool on, bool await_reply) {
  if (tiocm_bits & ~(TIOCM_DTR | TIOCM_RTS)) {
    reason_ = "only DTR and RTS can be set";
    return EINVAL;
  }
  const struct {
    int bit;
    uint8_t on, off;
  } lines[] = {{TIOCM_DTR, kDtrOn, kDtrOff}, {TIOCM_RTS, kRtsOn, kRtsOff}};
  for (const auto& line : lines) {
    if (!(tiocm_bits & line.bit)) continue;
    const std::vector<uint8_t> value = {on ? line.on : line.off};
    if (!await_reply) {
      if (!SendRaw(TelnetSubneg(kComPort, kSetControl, value))) return lost() ? LostCode() : ETIMEDOUT;
    } else if (const int err = Command(kSetControl, value, nullptr); err != 0) {
      return err;
    }
    control_lines_ = on ? control_lines_ | line.bit : control_lines_ & ~line.bit;
  }
  return 0;
}

int Rfc2217Transport::SetModemStateMask(int tiocm_bits) {
  uint8_t mask = 0;
  for (const ModemBit& m : kModemBits)
    if (tiocm_bits & m.tiocm) mask |= m.state | m.delta;
  // ser2net answers the mask with the modem state itself, not with the mask's reply: either
  // shows that the server took it.
  return Command(kSetModemstateMask, {mask}, nullptr, kNotifyModemstate);
}

int Rfc2217Transport::ModemStatus(int& tiocm_bits) {
  Drain();
  if (lost()) return LostCode();
  if (modem_state_ < 0) {
    reason_ = "no modem state from the server yet";
    return ENOTTY;
  }
  tiocm_bits = modem_state_ | control_lines_;
  return 0;
}

int Rfc2217Transport::Purge() {
  held_.clear();
  return Command(kPurgeData, {kPurgeBoth}, nullptr);
}

void Rfc2217Transport::FlushInput() {
  Drain();
  held_.clear();
}

size_t Rfc2217Transport::WriteAll(const uint8_t* data, size_t len, int timeout_ms) {
  if (lost() || len == 0) return 0;
  std::vector<uint8_t> raw;
  TelnetEscape(data, len, &raw);
  const size_t done = base::SendAll(fd(), raw.data(), raw.size(), timeout_ms);
  // Room that did not come in time is no loss; any other failure is.
  if (done < raw.size() && errno != ETIMEDOUT) lost_error_ = errno ? errno : EIO;
  if (done == raw.size()) return len;
  // The data bytes that went whole (a doubled 0xFF counts once both halves went).
  size_t whole = 0;
  for (size_t i = 0, r = 0; i < len; ++i) {
    r += data[i] == kIac ? 2 : 1;
    if (r > done) break;
    whole = i + 1;
  }
  return whole;
}

Pulled Rfc2217Transport::Pull(uint8_t* dst, size_t want, int wait_ms, bool watch_wake) {
  Pulled p;
  // Decoded data already held is taken without a wait; otherwise one receive, which may bring
  // commands only (no data, and the gap is not pushed on).
  if (held_.empty() && !lost()) Receive(wait_ms, watch_wake, &p.woken);
  const size_t n = std::min(want, held_.size());
  if (n > 0) {
    std::memcpy(dst, held_.data(), n);
    held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(n));
    p.count = n;
  }
  if (lost()) p.lost = lost_error_;  // data that came before the end still goes up
  return p;
}

}  // namespace io
