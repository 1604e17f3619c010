// The server's script accepts one connection after another and parses what comes byte by
// byte, answering the options and COM-PORT commands as its behaviour says. The test's thread
// sends data and modem changes on the same connection; a lock keeps whole sends apart.
#include "support/rfc2217_server.h"

#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <thread>

#include "support/listen.h"

namespace testing_support {
namespace {

// WILL, WONT, DO and DONT are 251 to 254 without a gap, and Parse recognises an option verb by
// that range.
constexpr uint8_t kIac = 255, kDont = 254, kDo = 253, kWont = 252, kWill = 251, kSb = 250,
                  kSe = 240;
constexpr uint8_t kBinary = 0, kSga = 3, kComPort = 44;

// The index is the client's command code, 0 to 12. Tests compare these strings through
// WaitForCommand, so the order of the table matters.
const char* Name(uint8_t code) {
  static const char* const names[] = {
      "SIGNATURE",      "SET-BAUDRATE",  "SET-DATASIZE",        "SET-PARITY",
      "SET-STOPSIZE",   "SET-CONTROL",   "NOTIFY-LINESTATE",    "NOTIFY-MODEMSTATE",
      "FLOWCONTROL-SUSPEND", "FLOWCONTROL-RESUME", "SET-LINESTATE-MASK",
      "SET-MODEMSTATE-MASK", "PURGE-DATA"};
  return code < 13 ? names[code] : "UNKNOWN";
}

const char* VerbName(uint8_t verb) {
  switch (verb) {
    case kWill: return "WILL";
    case kWont: return "WONT";
    case kDo: return "DO";
    default: return "DONT";
  }
}

// Telnet reads a single 255 as the start of a command, so a data byte of 255 goes out twice.
void Escape(uint8_t b, std::string* out) {
  out->push_back(static_cast<char>(b));
  if (b == kIac) out->push_back(static_cast<char>(kIac));
}

std::string Option(uint8_t verb, uint8_t option) {
  return {static_cast<char>(kIac), static_cast<char>(verb), static_cast<char>(option)};
}

// Code and value are escaped but the framing is not, so a value byte of 255 cannot be taken for
// the closing IAC SE. Code 107 with value 0x80 gives FF FA 2C 6B 80 FF F0.
std::string Subneg(uint8_t code, const std::vector<uint8_t>& value) {
  std::string out = {static_cast<char>(kIac), static_cast<char>(kSb), static_cast<char>(kComPort)};
  Escape(code, &out);
  for (uint8_t b : value) Escape(b, &out);
  out.push_back(static_cast<char>(kIac));
  out.push_back(static_cast<char>(kSe));
  return out;
}

}  // namespace

Rfc2217Server::Rfc2217Server(Rfc2217Behaviour behaviour)
    : ScriptedServer("the RFC 2217 test server"), behaviour_(std::move(behaviour)) {
  listener_ = ListenLoopback(&port_);
  Run([this] {
    while (!stop_) {
      // The short time-out lets the loop look at stop_ again while no client comes.
      const int sock = AcceptOn(listener_.get(), 50);
      if (sock < 0) continue;
      {
        std::lock_guard<std::mutex> hold(lock_);
        sock_ = sock;
        ++connections_;
        // A new client gets no modem reports until it sets a mask of its own; lines_, dtr_ and
        // rts_ carry over from the connection before.
        mask_ = 0;
      }
      state_ = 0;
      sub_.clear();
      if (!behaviour_.greeting.empty()) SendPieces(sock, behaviour_.greeting);
      Serve(sock);
      {
        std::lock_guard<std::mutex> hold(lock_);
        sock_ = -1;
      }
      std::lock_guard<std::mutex> sending(send_lock_);
      Close(sock);
    }
  });
}

Rfc2217Server::~Rfc2217Server() {
  // Set before Finish, which waits for the script: both of the script's loops end only on this
  // flag.
  stop_ = true;
  Finish();
}

void Rfc2217Server::Serve(int sock) {
  uint8_t buf[4096];
  while (!stop_) {
    if (drop_) {
      // A reset, not an orderly end: the client sees the connection fail.
      const linger now{1, 0};
      (void)::setsockopt(sock, SOL_SOCKET, SO_LINGER, &now, sizeof now);
      drop_ = false;
      return;
    }
    pollfd p{sock, POLLIN, 0};
    // Waking every 20 ms makes stop_ and drop_ take effect even while the client is silent.
    if (::poll(&p, 1, 20) != 1) continue;
    const ssize_t n = ::recv(sock, buf, sizeof buf, 0);
    if (n <= 0) return;
    Parse(sock, buf, static_cast<size_t>(n));
  }
}

void Rfc2217Server::Parse(int sock, const uint8_t* data, size_t n) {
  // state_ outlives the call, so a command cut between two reads goes on where it stopped. kData
  // must stay first, because each connection starts by setting state_ to 0.
  enum { kData, kIacSeen, kVerb, kSbOption, kSbData, kSbIac };
  for (size_t i = 0; i < n; ++i) {
    const uint8_t b = data[i];
    switch (state_) {
      case kData:
        if (b == kIac) {
          state_ = kIacSeen;
        } else {
          {
            std::lock_guard<std::mutex> hold(lock_);
            received_.push_back(static_cast<char>(b));
          }
          // The block above has released lock_ by now; SendData takes it again, and a std::mutex
          // must not be locked twice by one thread.
          if (behaviour_.echo) SendData(std::string(1, static_cast<char>(b)));
        }
        break;
      case kIacSeen:
        if (b == kIac) {
          state_ = kData;
          {
            std::lock_guard<std::mutex> hold(lock_);
            received_.push_back(static_cast<char>(b));
          }
          if (behaviour_.echo) SendData(std::string(1, static_cast<char>(b)));
        } else if (b >= kWill && b <= kDont) {
          verb_ = b;
          state_ = kVerb;
        } else if (b == kSb) {
          sub_.clear();
          state_ = kSbOption;
        } else {
          // Any other command is taken as two bytes long and dropped without a record.
          state_ = kData;
        }
        break;
      case kVerb: {
        state_ = kData;
        {
          std::lock_guard<std::mutex> hold(lock_);
          options_.push_back(std::string(VerbName(verb_)) + " " + std::to_string(b));
        }
        if (behaviour_.silent) break;
        const bool binary_ok = !behaviour_.refuse_binary;
        // WILL is answered with DO or DONT, and DO with WILL or WONT; WONT and DONT are recorded
        // but get no answer. COM-PORT is accepted only as the client's offer: WILL 44 gets DO 44,
        // while DO 44 gets WONT 44.
        if (verb_ == kWill) {
          const bool ok = b == kComPort ? !behaviour_.refuse_comport
                          : b == kBinary ? binary_ok
                                         : b == kSga;
          SendPieces(sock, Option(ok ? kDo : kDont, b));
        } else if (verb_ == kDo) {
          const bool ok = b == kBinary ? binary_ok : b == kSga;
          SendPieces(sock, Option(ok ? kWill : kWont, b));
        }
        break;
      }
      case kSbOption:
        sub_.push_back(b);
        state_ = kSbData;
        break;
      case kSbData:
        if (b == kIac)
          state_ = kSbIac;
        else
          sub_.push_back(b);
        break;
      case kSbIac:
        // A doubled 255 inside a subnegotiation is one value byte, not its end.
        if (b == kIac) {
          sub_.push_back(b);
          state_ = kSbData;
          break;
        }
        state_ = kData;
        // sub_ holds the option, then the command code, then the value, hence at least two bytes.
        // Subnegotiations of other options are dropped here.
        if (b == kSe && sub_.size() >= 2 && sub_[0] == kComPort)
          OnCommand(sock, sub_[1], std::vector<uint8_t>(sub_.begin() + 2, sub_.end()));
        break;
    }
  }
}

// Records the command and applies its effect under lock_, then answers with the lock released. The
// value is read big-endian for the record: 00 00 25 80 becomes "SET-BAUDRATE 9600".
void Rfc2217Server::OnCommand(int sock, uint8_t code, const std::vector<uint8_t>& value) {
  long number = 0;
  for (uint8_t b : value) number = number << 8 | b;
  std::string notify;
  {
    std::lock_guard<std::mutex> hold(lock_);
    commands_.push_back(std::string(Name(code)) + " " + std::to_string(number));
    // SET-CONTROL values 8 and 9 switch DTR on and off, 11 and 12 do the same for RTS.
    if (code == 5 && number == 8) dtr_ = 1;
    if (code == 5 && number == 9) dtr_ = 0;
    if (code == 5 && number == 11) rts_ = 1;
    if (code == 5 && number == 12) rts_ = 0;
    if (code == 11 && !value.empty()) {
      mask_ = value[0];
      // The current state at once, as device servers do when the mask is set.
      if (mask_ != 0) notify = Notification();
    }
  }
  // Withholding the acknowledgement changes nothing else: the command is already recorded and
  // applied, and a report caused by a new mask still goes out.
  if (behaviour_.never_ack.count(code)) {
    if (!notify.empty()) SendPieces(sock, notify);
    return;
  }
  std::vector<uint8_t> reply = value;
  // The claimed rate goes out as four big-endian bytes: 115200 becomes 00 01 C2 00.
  if (code == 1 && behaviour_.answer_baud > 0) {
    const uint32_t b = static_cast<uint32_t>(behaviour_.answer_baud);
    reply = {static_cast<uint8_t>(b >> 24), static_cast<uint8_t>(b >> 16),
             static_cast<uint8_t>(b >> 8), static_cast<uint8_t>(b)};
  }
  // An answer carries the command's code plus 100, so 1 is acknowledged as 101. The report is
  // joined to it in one send, so nothing from the test's thread comes between them.
  SendPieces(sock, Subneg(static_cast<uint8_t>(code + 100), reply) + notify);
}

std::string Rfc2217Server::Notification() {
  // Before a mask is set all lines are reported, so that notify_between_bytes works without one.
  return Subneg(107, {static_cast<uint8_t>(mask_ ? lines_ & mask_ : lines_)});
}

bool Rfc2217Server::SendPieces(int sock, const std::string& raw) {
  // Held over all pieces and pauses, so a paced send delays the other thread's. Callers release
  // lock_ first, which keeps the records readable meanwhile.
  std::lock_guard<std::mutex> sending(send_lock_);
  if (behaviour_.split == 0) return Send(sock, raw);
  for (size_t at = 0; at < raw.size(); at += behaviour_.split) {
    // The pause comes between pieces, not before the first: 7 bytes with a split of 3 go out as 3,
    // 3 and 1.
    if (at > 0 && behaviour_.pace_ms > 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(behaviour_.pace_ms));
    if (!Send(sock, raw.substr(at, behaviour_.split))) return false;
  }
  return true;
}

bool Rfc2217Server::SendData(const std::string& bytes) {
  int sock;
  std::string raw;
  {
    std::lock_guard<std::mutex> hold(lock_);
    sock = sock_;
    const std::string note = behaviour_.notify_between_bytes ? Notification() : "";
    for (char c : bytes) {
      Escape(static_cast<uint8_t>(c), &raw);
      raw += note;
    }
  }
  return sock >= 0 && SendPieces(sock, raw);
}

bool Rfc2217Server::SendRaw(const std::string& bytes) {
  int sock;
  {
    std::lock_guard<std::mutex> hold(lock_);
    sock = sock_;
  }
  return sock >= 0 && SendPieces(sock, bytes);
}

void Rfc2217Server::SetModemState(uint8_t lines) {
  int sock;
  std::string note;
  {
    std::lock_guard<std::mutex> hold(lock_);
    // The high nibble holds the lines, and the same bits shifted down by four mark which of them
    // changed. Raising carrier from 0 gives changed 0x80 and, under mask 0xFF, the value 0x88.
    const uint8_t changed = (lines_ ^ lines) & 0xF0;
    lines_ = lines & 0xF0;
    sock = sock_;
    const uint8_t value = static_cast<uint8_t>((lines_ | changed >> 4) & mask_);
    // The new state is already stored, so a client that sets its mask later still learns it. The
    // mask may ask for a line by its state bit or its change bit.
    if (sock < 0 || (mask_ & (changed | changed >> 4)) == 0) return;
    note = Subneg(107, {value});
  }
  SendPieces(sock, note);
}

// Needs a connected client, since only Serve clears drop_. The wait ends when the script has given
// up the connection.
void Rfc2217Server::Drop() {
  drop_ = true;
  WaitFor([this] {
    std::lock_guard<std::mutex> hold(lock_);
    return sock_ < 0 && !drop_;
  });
}

std::vector<std::string> Rfc2217Server::Commands() {
  std::lock_guard<std::mutex> hold(lock_);
  return commands_;
}

std::vector<std::string> Rfc2217Server::Options() {
  std::lock_guard<std::mutex> hold(lock_);
  return options_;
}

std::string Rfc2217Server::Received() {
  std::lock_guard<std::mutex> hold(lock_);
  return received_;
}

int Rfc2217Server::dtr() {
  std::lock_guard<std::mutex> hold(lock_);
  return dtr_;
}

int Rfc2217Server::rts() {
  std::lock_guard<std::mutex> hold(lock_);
  return rts_;
}

int Rfc2217Server::connections() {
  std::lock_guard<std::mutex> hold(lock_);
  return connections_;
}

bool Rfc2217Server::WaitFor(const std::function<bool()>& cond, int timeout_ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    // Tested before the deadline, so the condition is tried at least once even with a time-out of
    // 0. No lock is held here, which lets cond call the accessors.
    if (cond()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

bool Rfc2217Server::WaitForCommand(const std::string& command, int timeout_ms) {
  return WaitFor(
      [&] {
        // The whole record is searched, so a command that came before the call also counts.
        for (const auto& c : Commands())
          if (c == command) return true;
        return false;
      },
      timeout_ms);
}

bool Rfc2217Server::WaitForReceived(size_t count, int timeout_ms) {
  // The count covers all connections so far, as received_ is not cleared between them.
  return WaitFor([&] { return Received().size() >= count; }, timeout_ms);
}

}  // namespace testing_support
