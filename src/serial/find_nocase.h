#pragma once
// The case-insensitive substring test used wherever a reply or name is searched for a word.
#include <string_view>

namespace serial {

// 0 when pattern occurs in text (ASCII letters compared without regard to case), -1 when it
// does not. An empty pattern matches.
int find_nocase(std::string_view text, std::string_view pattern);

}  // namespace serial
