#pragma once
// Where a path leads on the file system, worked out the way the kernel walks it, for the
// [access] check: which directory tree a name really ends in.
#include <string>
#include <string_view>

namespace fs {

// ResolveOnDisk results.
inline constexpr int kPathExists = 0;      // every component is there
inline constexpr int kPathNew = 1;         // the path ends in components that do not exist yet
inline constexpr int kPathUnresolved = -1;  // see below

// The absolute path that path leads to: a relative path starts at the working directory,
// "." and empty components are dropped, ".." goes to the parent of what was reached so far,
// and every symbolic link is replaced by what it points to (also a link at the end, and one
// that points to nothing yet), so that *resolved holds no link. From the first component that
// does not exist on, the rest is taken as written. kPathUnresolved for an empty path, a ".."
// in that rest (the kernel could not walk it), a component that cannot be examined for any
// reason but not being there (no permission), a file that is not the last component (also
// before "." or ".."), and more than 40 links.
int ResolveOnDisk(std::string_view path, std::string* resolved);

// The same for the directory entry that path names: its directory is resolved, the last
// component is kept as it is (a link there stays the link). A last component "." or "..",
// or none (a trailing "/"), is resolved as above.
int ResolveEntry(std::string_view path, std::string* resolved);

// True when path (resolved as above) is root or lies beneath it. root is a resolved path
// too, without a trailing "/" unless it is "/".
bool InsideTree(std::string_view path, std::string_view root);

}  // namespace fs
