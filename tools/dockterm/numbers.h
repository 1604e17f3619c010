#pragma once
// Strict decimal numbers for options and script arguments: digits only, within a range, so
// that "--timeout 2s" or "sleep -5" is refused instead of read as something else.
#include <charconv>
#include <string_view>

namespace dockterm {

inline bool ParseDecimal(std::string_view text, long min, long max, long* value) {
  if (text.empty() || text.front() < '0' || text.front() > '9') return false;
  long v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return false;
  if (v < min || v > max) return false;
  *value = v;
  return true;
}

}  // namespace dockterm
