#pragma once
// File names from the terminal: the path rule against the call's current directory, and the
// step from a name written for a case-insensitive Windows file system to a Linux path.
#include <string>
#include <string_view>

namespace config {
struct Settings;
}

namespace protocol {

// What a current directory D (or the argument of CWD) is relative to: "*" prefixes to landir
// (when set), "+" prefixes to the root, anything else to workdir.
enum class DirBase { kWorkdir, kLan, kRoot };
DirBase BaseOf(std::string_view d, const config::Settings& settings);
// The directory D names, as written (not yet a Linux path): landir followed by D without its
// "*", D without its "+" and always from the root ("/" for "+" alone, "/data" for "+data"),
// or workdir followed by D.
std::string DirectoryOf(std::string_view d, const config::Settings& settings);

// The name N resolved against the current directory D, as a Linux path (see LinuxPath).
std::string ResolvePath(std::string_view current_dir, std::string_view name,
                        const config::Settings& settings);

// ResolvePath without the lookup without regard to letter case: how a name refused by the
// [access] check is shown in a reply, which then tells nothing of the entries that exist
// outside the roots.
std::string WrittenPath(std::string_view current_dir, std::string_view name,
                        const config::Settings& settings);

// "\" read as "/", a leading drive prefix dropped, and every component that does not exist
// as written but matches exactly one entry of its directory without regard to letter case
// replaced by that entry.
std::string LinuxPath(std::string_view name);

// True when text ends in a path separator of either kind.
bool EndsInSeparator(std::string_view text);

}  // namespace protocol
