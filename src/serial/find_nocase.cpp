/*
 * Adapts a boolean substring test to a zero-on-match result.
 */
#include "serial/find_nocase.h"

#include "base/nocase.h"

namespace serial {

int find_nocase(std::string_view text, std::string_view pattern) {
  // A match is falsy, so callers compare with 0.
  return base::ContainsNoCase(text, pattern) ? 0 : -1;
}

}  // namespace serial
