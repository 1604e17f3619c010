/*
 * Restarts the search one character past each hit, so "aa" counts twice in "aaa".
 */
#include "support/text_count.h"

namespace testing_support {

size_t Count(const std::string& text, const std::string& what, size_t from) {
  size_t n = 0;
  for (size_t at = text.find(what, from); at != std::string::npos; at = text.find(what, at + 1))
    ++n;
  return n;
}

}  // namespace testing_support
