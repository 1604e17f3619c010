#pragma once
// Case-insensitive text tests, ASCII letters only: the system's keywords, INI sections and
// keys, and the words looked for in replies and names.
#include <string_view>

namespace base {

inline char LowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  return true;
}

inline bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

// True when pattern occurs in text; an empty pattern occurs everywhere.
inline bool ContainsNoCase(std::string_view text, std::string_view pattern) {
  for (size_t start = 0; start + pattern.size() <= text.size(); ++start)
    if (EqualsNoCase(text.substr(start, pattern.size()), pattern)) return true;
  return false;
}

}  // namespace base
