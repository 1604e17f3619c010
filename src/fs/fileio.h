#pragma once
// Small file helpers shared by the INI writer, the file copy, the log and the transfers.
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <string>

#include "base/unique_fd.h"
#include "base/write_all.h"

namespace fs {

// Writes all count bytes (base::WriteAll); false when the file refused.
inline bool WriteAll(int fd, const void* data, size_t count) {
  return base::WriteAll(fd, data, count) == count;
}

// How a file operation treats symbolic links on the path it is given.
enum class Links {
  kFollow,  // as the system does: every name that no [access] check resolved
  kRefuse,  // the path is one the access check resolved, with no link left on it: a link
            // found on it now was put there since, and the operation fails (ELOOP)
            // instead of following it out of the checked tree
};

// What a file that is written keeps of the execute bits it had.
enum class ExecBits {
  kKeep,  // as they were
  kDrop,  // a file a terminal's command writes while [access] is in force: it loses them, so
          // that what the terminal wrote cannot be run as a program under a name that was one
};

// Applies ExecBits::kDrop to the open file fd, whose mode is st's: its execute bits go, and
// with them the set-id bits, which mean nothing on a file that cannot run. 0 (also when there
// were none), or the errno of the refused change.
int DropExecBits(int fd, const struct stat& st);

// open(2), or for kRefuse openat2(2) with RESOLVE_NO_SYMLINKS, which follows no link anywhere
// on the path. flags and mode as for open; an invalid descriptor with errno set on failure
// (ENOSYS from a kernel older than 5.6: a resolved path then opens nothing).
base::UniqueFd OpenFile(const std::string& path, int flags, Links links, mode_t mode = 0);

// unlink(2); for kRefuse the directory is opened as OpenFile does and the entry removed in it
// (a link there is removed itself, as unlink would). 0, or -1 with errno set.
int RemoveFile(const std::string& path, Links links);

// Creates a new, empty file in target's directory named ".NAME.<tag>N" (tag "part" or "tmp",
// N a number of one to six digits), with the mode 0666 less the umask, as for any file the
// program creates. path gets its name. The descriptor holds an exclusive flock on the file
// for as long as it is open, so that a clean-up finds the file in use (LeftoverCleanup). An
// invalid descriptor (errno set) when it cannot be created.
base::UniqueFd CreateBeside(const std::string& target, const char* tag, std::string& path);
// The same in the directory dir_fd stands for: name is a file name there, and temp gets the
// new file's name in that directory. No link is followed (the name is new: O_EXCL).
base::UniqueFd CreateBesideAt(int dir_fd, const std::string& name, const char* tag,
                              std::string& temp);

// True when name (a file name, no directory) has the form of the temporary files made above:
// ".NAME.partN" or ".NAME.tmpN", NAME not empty, N one to six digits. Such a file is content
// on its way to NAME, never a file of its own: it is not listed, sent or relayed.
bool IsTemporaryName(const std::string& name);
// The same for the last component of path.
bool IsTemporaryPath(const std::string& path);

}  // namespace fs
