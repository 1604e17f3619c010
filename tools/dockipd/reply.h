#pragma once
// The result codes of this server: the first three digits of every reply. The client
// passes any code but 000 up unchanged as its own result, so each refusal keeps its own.
#include <string>
#include <string_view>

#include "base/strprintf.h"

namespace dockipd {

inline constexpr int kOk = 0;             // success
inline constexpr int kUnknown = 1;        // unknown or malformed request
inline constexpr int kNameRefused = 2;    // empty, invalid, or leaving the tree
inline constexpr int kNotFound = 3;       // no such file or directory
inline constexpr int kCannotWrite = 4;    // cannot write, create or rename
inline constexpr int kLoginRefused = 5;   // the user name may not log in
inline constexpr int kNotLoggedIn = 6;    // a request other than login before the login
inline constexpr int kFileFailed = 7;     // copy, append, delete or read failed otherwise
inline constexpr int kProgramFailed = 8;  // the program ended with a failure
inline constexpr int kCannotStart = 9;    // the program cannot be started
inline constexpr int kOutOfOrder = 10;    // e.g. "231" without "230", "301" without "300"
inline constexpr int kRunning = 888;      // the program is still running
inline constexpr int kEnd = 999;          // the end of a packet download

// A reply payload: the three digits, then the text.
inline std::string Answer(int code, std::string_view text = {}) {
  return base::StrPrintf("%3.3d", code) + std::string(text);
}

}  // namespace dockipd
