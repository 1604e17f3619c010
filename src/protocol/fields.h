#pragma once
// The fields of the packet being handled: the body split at commas into at most eight texts
// of up to 63 characters. Each call keeps its own.
#include <array>
#include <string>
#include <string_view>

namespace protocol {

inline constexpr size_t kFieldCount = 8;
inline constexpr size_t kFieldMax = 63;

using Fields = std::array<std::string, kFieldCount>;

// Clears all eight fields and fills them from body, which ends at its first NUL byte.
void ParseFields(std::string_view body, Fields& fields);

}  // namespace protocol
