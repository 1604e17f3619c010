#pragma once
// Listings of the call's current directory in the line format of a Unix long listing, written
// to a file that the terminal then fetches with RECV.
#include <string>

namespace config {
struct Settings;
}

namespace protocol {

// Writes the listing of the directory that current_dir names to list_path. text gets the
// reply (status digit and text). 0 after writing, -1 when the file cannot be created.
int WriteDirList(const std::string& list_path, const std::string& current_dir,
                 const config::Settings& settings, std::string& text);

// One line of a listing, LF included.
std::string DirListLine(long size, long mtime, const std::string& name);

}  // namespace protocol
