#pragma once
// The server's event log: one line per event on standard error, "dockipd: " first. Lines
// from many threads never mix, because each goes out in one write under a lock. File
// contents are never logged, only names and byte counts.
#include <string>

namespace dockipd {

__attribute__((format(printf, 1, 2))) void Log(const char* fmt, ...);

// A client's text as it may stand in a log line: printable ASCII kept, every other byte
// as \xHH, so that a name with a line end cannot forge a second log line.
std::string Printable(const std::string& text);

}  // namespace dockipd
