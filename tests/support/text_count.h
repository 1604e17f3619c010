#pragma once
// How often a text occurs in the program's output or a log, for the tests that check a line
// was written once, or once per event.
#include <cstddef>
#include <string>

namespace testing_support {

// The occurrences of what in text from position from on; overlapping ones count each.
size_t Count(const std::string& text, const std::string& what, size_t from = 0);

}  // namespace testing_support
