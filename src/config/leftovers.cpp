#include "config/leftovers.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "base/unique_fd.h"
#include "config/log.h"
#include "config/startup.h"
#include "fs/fileio.h"

namespace config {
namespace {

// Removes the entry name of the directory at when it is an unused temporary file.
bool RemoveIfLeftover(int at, const char* name) {
  // O_NONBLOCK: a FIFO of that name must not hold the start; O_NOFOLLOW: a link is no file of
  // ours.
  base::UniqueFd fd(::openat(at, name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  struct stat st;
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // Its maker holds the lock while it writes and until the file has its final name.
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return false;
  // The name must still be this file: a maker that finished meanwhile has renamed it.
  struct stat now;
  if (::fstatat(at, name, &now, AT_SYMLINK_NOFOLLOW) != 0 || now.st_dev != st.st_dev ||
      now.st_ino != st.st_ino)
    return false;
  return ::unlinkat(at, name, 0) == 0;
}

}  // namespace

int RemoveLeftoverTemporaries(const std::string& dir) {
  if (dir.empty()) return 0;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return 0;
  int removed = 0;
  while (dirent* e = ::readdir(d))
    if (fs::IsTemporaryName(e->d_name) && RemoveIfLeftover(::dirfd(d), e->d_name)) ++removed;
  ::closedir(d);
  return removed;
}

void RemoveLeftoversOfEarlierRuns(const Settings& s) {
  const std::string& home = Startup().home;
  std::vector<std::string> dirs = {home, s.workdir.empty() ? home : s.workdir,
                                   s.databindir.empty() ? home + "databin/" : s.databindir,
                                   s.landir};
  // The log's directory: logdir when a log file is kept (else the home directory).
  if (const size_t slash = s.logpath.rfind('/'); slash != std::string::npos)
    dirs.push_back(s.logpath.substr(0, slash + 1));
  std::sort(dirs.begin(), dirs.end());
  dirs.erase(std::unique(dirs.begin(), dirs.end()), dirs.end());
  int removed = 0;
  for (const std::string& d : dirs) removed += RemoveLeftoverTemporaries(d);
  if (removed > 0) LogInfo("Removed %d unfinished temporary files", removed);
}

}  // namespace config
