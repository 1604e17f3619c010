#pragma once
// File names from the terminal: the path rule against the call's current directory, and the
// step from a name written for a case-insensitive Windows file system to a Linux path.
#include <string>
#include <string_view>

namespace config {
struct Settings;
}

namespace protocol {

// The name N resolved against the current directory D: "*" prefixes are relative to
// landir (when set), "+" prefixes are absolute, anything else is relative to workdir.
// The result is a Linux path (see LinuxPath).
std::string ResolvePath(std::string_view current_dir, std::string_view name,
                        const config::Settings& settings);

// "\" read as "/", a leading drive prefix dropped, and every component that does not exist
// as written but matches exactly one entry of its directory without regard to letter case
// replaced by that entry.
std::string LinuxPath(std::string_view name);

// True when text ends in a path separator of either kind.
bool EndsInSeparator(std::string_view text);

}  // namespace protocol
