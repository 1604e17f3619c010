/*
 * Turns the command line text into a Switches record in one pass, where a repeated -I or -Z
 * replaces the earlier value.
 */
#include "shell/command_line.h"

#include <cctype>

namespace shell {
namespace {

constexpr size_t kTokenMax = 127;

// Leading decimal digits, as a C runtime's atoi reads them; none gives 0.
int LeadingNumber(std::string_view text) {
  long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    // Once value reaches 100000000 further digits are skipped, so the result is at most 999999999
    // and the caller's + 1 fits an int.
    if (value < 100000000) value = value * 10 + (c - '0');
  }
  return static_cast<int>(value);
}

}  // namespace

Switches ParseCommandLine(std::string_view text) {
  Switches sw;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t end = text.find(' ', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view token = text.substr(pos, end - pos).substr(0, kTokenMax);
    pos = end + 1;
    if (token.size() < 2 || (token[0] != '-' && token[0] != '/')) continue;
    std::string_view rest = token.substr(2);
    switch (std::toupper(static_cast<unsigned char>(token[1]))) {
      case 'B': sw.progress_text = true; break;
      case 'I':
        if (!rest.empty()) sw.ini_name = std::string(rest);
        break;
      case 'S': sw.idle_mode = true; break;
      case 'V': sw.debug_level = 2; break;
      // "-Z2" gives 3 and a bare "-Z" gives 1; without the switch the number stays 0.
      case 'Z': sw.line_number = LeadingNumber(rest) + 1; break;
      default: break;
    }
  }
  return sw;
}

}  // namespace shell
