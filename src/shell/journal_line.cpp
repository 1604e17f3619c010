#include "shell/journal_line.h"

#include <cstdint>

#include "base/strprintf.h"

namespace shell {
namespace {

// The length of the valid UTF-8 sequence at the start of s, 0 when there is none (overlong
// forms, surrogates and code points past U+10FFFF included).
size_t Utf8Length(std::string_view s) {
  const auto b = [&s](size_t i) { return static_cast<uint8_t>(s[i]); };
  const auto cont = [&](size_t i) { return i < s.size() && (b(i) & 0xC0) == 0x80; };
  const uint8_t lead = b(0);
  if (lead >= 0xC2 && lead <= 0xDF) return cont(1) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    if (lead == 0xE0 && b(1) < 0xA0) return 0;  // overlong
    if (lead == 0xED && b(1) > 0x9F) return 0;  // a surrogate
    return 3;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    if (lead == 0xF0 && b(1) < 0x90) return 0;  // overlong
    if (lead == 0xF4 && b(1) > 0x8F) return 0;  // past U+10FFFF
    return 4;
  }
  return 0;
}

}  // namespace

std::string JournalLine(std::string_view line) {
  std::string out;
  out.reserve(line.size());
  for (size_t i = 0; i < line.size();) {
    const auto c = static_cast<uint8_t>(line[i]);
    if (c == '\t' || (c >= 0x20 && c < 0x7F)) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    // U+0080 to U+009F (C2 80 to C2 9F) are controls too: some terminals take U+009B as CSI.
    const size_t n = c >= 0x80 ? Utf8Length(line.substr(i)) : 0;
    if (n > 0 && !(c == 0xC2 && static_cast<uint8_t>(line[i + 1]) < 0xA0)) {
      out.append(line.substr(i, n));
      i += n;
      continue;
    }
    out += base::StrPrintf("\\x%02x", c);
    ++i;
  }
  return out;
}

}  // namespace shell
