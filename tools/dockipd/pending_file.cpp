#include "dockipd/pending_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "dockipd/reply.h"

namespace dockipd {

int PendingFile::Create(Tree::Place place, std::unique_ptr<PendingFile>* out) {
  static std::atomic<unsigned> counter{0};
  struct stat old;
  const bool replaces =
      ::fstatat(place.dir.get(), place.leaf.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;
  if (replaces && S_ISDIR(old.st_mode)) {
    errno = EISDIR;
    return kCannotWrite;
  }
  std::unique_ptr<PendingFile> file(new PendingFile);
  // O_EXCL: a name that exists (a symlink planted there included) is never opened.
  for (int tries = 0; tries < 100 && !file->file_; ++tries) {
    file->temp_ = std::string(kOwnFilePrefix) + "tmp-" + std::to_string(::getpid()) + "-" +
                  std::to_string(counter++);
    file->file_.reset(::openat(place.dir.get(), file->temp_.c_str(),
                               O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (!file->file_ && errno != EEXIST) return kCannotWrite;
  }
  if (!file->file_) return kCannotWrite;
  // A replaced file keeps its permission bits, so that an updated program stays runnable.
  if (replaces && S_ISREG(old.st_mode)) (void)::fchmod(file->file_.get(), old.st_mode & 0777);
  file->place_ = std::move(place);
  *out = std::move(file);
  return kOk;
}

PendingFile::~PendingFile() {
  if (!committed_ && file_) (void)::unlinkat(place_.dir.get(), temp_.c_str(), 0);
}

int PendingFile::Commit() {
  // renameat replaces whatever the final component is, a symlink included, and follows none.
  if (::renameat(place_.dir.get(), temp_.c_str(), place_.dir.get(), place_.leaf.c_str()) != 0)
    return kCannotWrite;
  committed_ = true;
  return kOk;
}

}  // namespace dockipd
