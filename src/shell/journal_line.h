#pragma once
// Standard output of a headless run is read by the journal and by terminals: an entry must
// stay one line of text. Names and texts from the terminal or a server can hold anything,
// and a line break, an escape sequence (which recolours or rewrites a terminal) or bytes that
// are not UTF-8 (which the journal stores as a blob, not as text) would break that.
#include <string>
#include <string_view>

namespace shell {

// line with every byte that is not printable text written as \xNN: control characters
// (tab aside), DEL, the C1 controls and bytes that are not part of valid UTF-8.
std::string JournalLine(std::string_view line);

}  // namespace shell
