#pragma once
// The little Telnet a terminal needs on an rfc2217:// line: 0xFF doubled in the data sent,
// and the server's commands taken out of the data received. BINARY and SUPPRESS-GO-AHEAD are
// agreed to, every other option refused; the port's settings are left to the server.
#include <string>
#include <string_view>

namespace dockterm {

// data with every 0xFF doubled.
std::string TelnetEscape(std::string_view data);

// What this side offers when the connection opens: BINARY both ways.
std::string TelnetGreeting();

class TelnetFilter {
 public:
  // The data bytes of in (which may end inside a command: the rest comes with the next call);
  // the answers to the server's option requests are appended to *answers.
  std::string Take(std::string_view in, std::string* answers);

 private:
  enum class State { kData, kIac, kOption, kSub, kSubIac };
  State state_ = State::kData;
  unsigned char verb_ = 0;
  bool answered_[256] = {};  // per option: answered once, so that no answer loops
};

}  // namespace dockterm
