#pragma once
// printf-style formatting into a std::string. The system's texts are printf formats
// ("DoCopy CreateFile[S] Err: %d"), so callers keep them verbatim.
#include <cstdarg>
#include <cstdio>
#include <string>

namespace base {

inline std::string VStrPrintf(const char* fmt, va_list ap) {
  char small[256];
  va_list copy;
  va_copy(copy, ap);
  int n = std::vsnprintf(small, sizeof small, fmt, copy);
  va_end(copy);
  if (n < 0) return {};
  if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
  std::string out(static_cast<size_t>(n), '\0');
  std::vsnprintf(out.data(), out.size() + 1, fmt, ap);
  return out;
}

__attribute__((format(printf, 1, 2))) inline std::string StrPrintf(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string s = VStrPrintf(fmt, ap);
  va_end(ap);
  return s;
}

}  // namespace base
