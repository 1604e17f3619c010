#pragma once
// Listings of the call's current directory in the line format of a Unix long listing, written
// to a file that the terminal then fetches with RECV.
#include <string>

#include "protocol/access_guard.h"

namespace protocol {

// What a listing is about: the file it goes to, that file's name as the reply shows it, and
// the directory listed. A directory without a path (refused by the access check) lists
// nothing, as one that is not there.
struct DirListing {
  LocalFile file;
  std::string shown;
  LocalFile directory;
};

// Writes the listing to its file, which changes only when the whole listing is written.
// text gets the reply (status digit and text). 0 after writing, -1 when the file cannot be
// created ("OPEN ERROR") or the listing not written whole ("WRITE ERROR", also logged).
int WriteDirList(const DirListing& listing, std::string& text);

// One line of a listing, LF included.
std::string DirListLine(long size, long mtime, const std::string& name);

}  // namespace protocol
