#pragma once
// Passwords and the FTP cipher value never reach the log. Packet texts are masked before
// they are logged.
#include <string>
#include <string_view>

#include "protocol/fields.h"

namespace protocol {

inline constexpr const char* kMasked = "****";

// The packet body with the password of an FTP OPEN (field 4) and the value of an FTP CIPHER
// (field 2) replaced by asterisks; any other body unchanged.
std::string MaskBody(std::string_view body);
// The same for parsed fields.
Fields MaskFields(const Fields& fields);

}  // namespace protocol
