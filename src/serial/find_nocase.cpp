#include "serial/find_nocase.h"

namespace serial {
namespace {
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

int find_nocase(std::string_view text, std::string_view pattern) {
  if (pattern.size() > text.size()) return -1;
  for (size_t start = 0; start + pattern.size() <= text.size(); ++start) {
    size_t i = 0;
    while (i < pattern.size() && Lower(text[start + i]) == Lower(pattern[i])) ++i;
    if (i == pattern.size()) return 0;
  }
  return -1;
}

}  // namespace serial
