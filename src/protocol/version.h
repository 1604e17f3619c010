#pragma once

namespace protocol {
// The version the terminal is told and the window shows.
inline constexpr const char* kVersion = "V5.05";
}  // namespace protocol
