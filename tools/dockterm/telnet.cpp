#include "dockterm/telnet.h"

namespace dockterm {
namespace {

constexpr unsigned char kIac = 255, kDont = 254, kDo = 253, kWont = 252, kWill = 251;
constexpr unsigned char kSb = 250, kSe = 240;
constexpr unsigned char kBinary = 0, kSuppressGoAhead = 3;

std::string Command(unsigned char verb, unsigned char option) {
  return std::string{static_cast<char>(kIac), static_cast<char>(verb), static_cast<char>(option)};
}

}  // namespace

std::string TelnetEscape(std::string_view data) {
  std::string out;
  out.reserve(data.size());
  for (char c : data) {
    out.push_back(c);
    if (static_cast<unsigned char>(c) == kIac) out.push_back(c);
  }
  return out;
}

std::string TelnetGreeting() { return Command(kWill, kBinary) + Command(kDo, kBinary); }

std::string TelnetFilter::Take(std::string_view in, std::string* answers) {
  std::string data;
  for (char ch : in) {
    const unsigned char c = static_cast<unsigned char>(ch);
    switch (state_) {
      case State::kData:
        if (c == kIac)
          state_ = State::kIac;
        else
          data.push_back(ch);
        break;
      case State::kIac:
        if (c == kIac) {
          data.push_back(ch);
          state_ = State::kData;
        } else if (c >= kWill) {
          verb_ = c;
          state_ = State::kOption;
        } else {
          state_ = c == kSb ? State::kSub : State::kData;  // other commands carry nothing
        }
        break;
      case State::kOption: {
        state_ = State::kData;
        // BINARY was offered both ways at the start: the server's DO and WILL answer that.
        if (c == kBinary || answered_[c]) break;
        answered_[c] = true;
        const bool wanted = c == kBinary || c == kSuppressGoAhead;
        if (verb_ == kDo) *answers += Command(wanted ? kWill : kWont, c);
        if (verb_ == kWill) *answers += Command(wanted ? kDo : kDont, c);
        break;
      }
      case State::kSub:
        if (c == kIac) state_ = State::kSubIac;
        break;
      case State::kSubIac:
        state_ = c == kSe ? State::kData : State::kSub;
        break;
    }
  }
  return data;
}

}  // namespace dockterm
