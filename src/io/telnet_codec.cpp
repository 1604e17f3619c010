// The decoder is a byte-at-a-time state machine whose state outlives a call, so that where a
// read ends never matters: an IAC as the last byte of one read and its verb as the first of
// the next decode exactly as the two together.
#include "io/telnet_codec.h"

namespace io {

using namespace telnet;

void TelnetDecoder::Feed(const uint8_t* in, size_t n, std::vector<uint8_t>* data,
                         const Sink& sink) {
  for (size_t i = 0; i < n; ++i) {
    const uint8_t b = in[i];
    switch (state_) {
      case State::kData:
        if (b == kIac)
          state_ = State::kIac;
        else
          data->push_back(b);
        break;
      case State::kIac:
        if (b == kIac) {
          data->push_back(b);
          state_ = State::kData;
        } else if (b == kWill || b == kWont || b == kDo || b == kDont) {
          pending_ = {TelnetEvent::Kind::kOption, b, 0, {}};
          state_ = State::kVerb;
        } else if (b == kSb) {
          pending_ = {TelnetEvent::Kind::kSubneg, kSb, 0, {}};
          state_ = State::kSbOption;
        } else {
          // NOP, GA, DM, BRK and the rest, also a stray SE: nothing for the data.
          state_ = State::kData;
          sink({TelnetEvent::Kind::kCommand, b, 0, {}});
        }
        break;
      case State::kVerb:
        pending_.option = b;
        state_ = State::kData;
        sink(pending_);
        break;
      case State::kSbOption:
        pending_.option = b;
        state_ = State::kSbData;
        break;
      case State::kSbData:
        if (b == kIac)
          state_ = State::kSbIac;
        else if (pending_.value.size() < kMaxSubneg)
          pending_.value.push_back(b);
        break;
      case State::kSbIac:
        if (b == kIac) {
          if (pending_.value.size() < kMaxSubneg) pending_.value.push_back(b);
          state_ = State::kSbData;
        } else {
          // IAC SE ends it; any other command also ends a subnegotiation whose SE never
          // came, and then counts as itself, so that a broken peer cannot swallow the data.
          sink(pending_);
          state_ = State::kData;
          if (b != kSe) {
            const uint8_t iac_b[2] = {kIac, b};
            Feed(iac_b, 2, data, sink);
          }
        }
        break;
    }
  }
}

void TelnetEscape(const uint8_t* data, size_t len, std::vector<uint8_t>* out) {
  out->reserve(out->size() + len + len / 8);
  for (size_t i = 0; i < len; ++i) {
    out->push_back(data[i]);
    if (data[i] == kIac) out->push_back(kIac);
  }
}

std::vector<uint8_t> TelnetOptionCommand(uint8_t verb, uint8_t option) {
  return {kIac, verb, option};
}

std::vector<uint8_t> TelnetSubneg(uint8_t option, uint8_t code,
                                  const std::vector<uint8_t>& value) {
  std::vector<uint8_t> out = {kIac, kSb, option};
  TelnetEscape(&code, 1, &out);
  TelnetEscape(value.data(), value.size(), &out);
  out.push_back(kIac);
  out.push_back(kSe);
  return out;
}

void TelnetOptions::Support(uint8_t option, bool local, bool remote) {
  local_ok_[option] = local;
  remote_ok_[option] = remote;
}

std::vector<uint8_t> TelnetOptions::Offer(uint8_t option) {
  if (local_[option] != State::kNo) return {};
  local_[option] = State::kAsked;
  return TelnetOptionCommand(kWill, option);
}

std::vector<uint8_t> TelnetOptions::Ask(uint8_t option) {
  if (remote_[option] != State::kNo) return {};
  remote_[option] = State::kAsked;
  return TelnetOptionCommand(kDo, option);
}

std::vector<uint8_t> TelnetOptions::Receive(uint8_t verb, uint8_t option) {
  // DO/DONT are about this side's options, WILL/WONT about the peer's.
  const bool about_local = verb == kDo || verb == kDont;
  const bool yes = verb == kDo || verb == kWill;
  State& state = about_local ? local_[option] : remote_[option];
  const bool ok = about_local ? local_ok_[option] : remote_ok_[option];
  const uint8_t agree = about_local ? kWill : kDo;
  const uint8_t refuse = about_local ? kWont : kDont;
  if (yes) {
    switch (state) {
      case State::kYes:
        return {};  // already on: an acknowledgement would start a loop
      case State::kAsked:
        if (ok) {
          state = State::kYes;  // the answer to our own offer or request
          return {};
        }
        state = State::kNo;
        return TelnetOptionCommand(refuse, option);
      case State::kNo:
        if (!ok) return TelnetOptionCommand(refuse, option);
        state = State::kYes;
        return TelnetOptionCommand(agree, option);
    }
    return {};
  }
  // DONT or WONT: a refusal of our request needs no answer; an option that was on goes off,
  // and that is acknowledged.
  const State was = state;
  state = State::kNo;
  if (was == State::kYes) return TelnetOptionCommand(refuse, option);
  return {};
}

}  // namespace io
