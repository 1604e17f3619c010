#pragma once
// Names written the Windows way (in INI values, from the terminal, in server replies) as they
// reach the Linux file system.
#include <string>
#include <string_view>

namespace fs {

// "\" is read as "/", and a drive prefix ("C:") before a separator is dropped:
// "C:\data\x.txt" names "/data/x.txt".
std::string FsName(std::string_view name);

// A directory setting as the rest of the system expects it: mapped as above and ending in
// "/" unless it is empty.
std::string DirSetting(std::string_view value);

}  // namespace fs
