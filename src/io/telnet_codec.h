#pragma once
// The Telnet byte stream (RFC 854/855) apart from any socket: the decoder splits what came
// into data and commands, keeping its state between calls so that a command split across
// reads is whole when its last byte comes; the builders make the commands this side sends;
// TelnetOptions keeps both sides' state of each option and gives the answer to a request
// (RFC 1143's rules without the queue: this side never switches an option off again).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace io {

namespace telnet {
inline constexpr uint8_t kSe = 240;
inline constexpr uint8_t kSb = 250;
inline constexpr uint8_t kWill = 251;
inline constexpr uint8_t kWont = 252;
inline constexpr uint8_t kDo = 253;
inline constexpr uint8_t kDont = 254;
inline constexpr uint8_t kIac = 255;

inline constexpr uint8_t kBinary = 0;
inline constexpr uint8_t kEcho = 1;
inline constexpr uint8_t kSuppressGoAhead = 3;
inline constexpr uint8_t kComPort = 44;
}  // namespace telnet

// One thing the stream said besides data.
struct TelnetEvent {
  enum class Kind {
    kOption,   // verb WILL/WONT/DO/DONT for option
    kSubneg,   // IAC SB option value... IAC SE, value with IAC IAC undone
    kCommand,  // another two-byte command (NOP, GA, BRK, ...): verb holds it
  };
  Kind kind = Kind::kCommand;
  uint8_t verb = 0;
  uint8_t option = 0;
  std::vector<uint8_t> value;
};

class TelnetDecoder {
 public:
  using Sink = std::function<void(const TelnetEvent&)>;
  // Decodes n bytes: data bytes are appended to *data, and each command goes to sink as soon
  // as it is complete, in stream order (data before it is in *data by then).
  void Feed(const uint8_t* in, size_t n, std::vector<uint8_t>* data, const Sink& sink);

  // A subnegotiation longer than this keeps only its start (no command of ours needs more).
  static constexpr size_t kMaxSubneg = 64;

 private:
  enum class State { kData, kIac, kVerb, kSbOption, kSbData, kSbIac };
  State state_ = State::kData;
  TelnetEvent pending_;
};

// data with every 0xFF doubled, appended to *out.
void TelnetEscape(const uint8_t* data, size_t len, std::vector<uint8_t>* out);
// IAC verb option.
std::vector<uint8_t> TelnetOptionCommand(uint8_t verb, uint8_t option);
// IAC SB option code value... IAC SE, 0xFF in code and value doubled.
std::vector<uint8_t> TelnetSubneg(uint8_t option, uint8_t code, const std::vector<uint8_t>& value);

// Both sides' state of the options that matter here; an option this side does not support
// is refused when the peer asks for it.
class TelnetOptions {
 public:
  enum class State { kNo, kAsked, kYes };

  // The options this side will do (local, answered to DO) and lets the peer do (remote,
  // answered to WILL).
  void Support(uint8_t option, bool local, bool remote);
  // This side's own offer (WILL) or request (DO): the bytes to send, empty when the option
  // is already on or asked.
  std::vector<uint8_t> Offer(uint8_t option);
  std::vector<uint8_t> Ask(uint8_t option);
  // The answer to a received verb (DO/DONT/WILL/WONT) for option, empty when none is due:
  // an acknowledgement is never answered, so that the two sides never loop.
  std::vector<uint8_t> Receive(uint8_t verb, uint8_t option);

  State local(uint8_t option) const { return local_[option]; }
  State remote(uint8_t option) const { return remote_[option]; }

 private:
  State local_[256] = {};
  State remote_[256] = {};
  bool local_ok_[256] = {};
  bool remote_ok_[256] = {};
};

}  // namespace io
