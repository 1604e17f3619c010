#pragma once
// The directory listing that "200" asks for: one line per regular file of a directory, in
// the fixed format of a Unix "ls -l" line that the terminal software reads:
//   -rwxrwxrwx  1  dnh       dnh     1234 Mar 05 14:07 NAME
// (size as "%8.ld", so a size of 0 prints eight blanks; month, day and time of the last
// write, local time). Names are sorted; directories, symlinks and the server's own files
// (kOwnFilePrefix, the listing files themselves among them) are left out. Lines end in LF.
#include <ctime>
#include <string>

namespace dockipd {

std::string ListingLine(long size, const std::tm& when, const std::string& name);

// Writes the listing of the directory dir (a descriptor of it) into the file `name` in that
// same directory, replacing an earlier one. kOk, or kCannotWrite (errno kept).
int WriteListing(int dir, const std::string& name);

}  // namespace dockipd
