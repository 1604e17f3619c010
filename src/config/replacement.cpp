#include "config/replacement.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <vector>

#include "config/fileio.h"

namespace config {
namespace {

constexpr int kLinkHopsMax = 40;  // as the kernel's own limit for path resolution

// Keeps the owner (where this process may give it) and the permission bits of the file that
// is replaced. The owner goes first, as changing it clears the set-id bits; those are not
// carried over at all, as a write into the old file would drop them too.
void KeepOwnerAndMode(int fd, const struct stat& old) {
  if (::fchown(fd, old.st_uid, old.st_gid) != 0 && ::fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0) {
    // Not permitted for another owner or a group we are not in; the mode is what matters.
  }
  (void)::fchmod(fd, old.st_mode & 0777);
}

// path with every symbolic link at its end followed, also a link to a file that does not
// exist yet. False (errno ELOOP) for a loop of links.
bool FollowLinks(const std::string& path, std::string& target) {
  target = path;
  std::vector<char> buf(PATH_MAX);
  for (int hop = 0; hop < kLinkHopsMax; ++hop) {
    struct stat st;
    if (::lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
    ssize_t n = ::readlink(target.c_str(), buf.data(), buf.size());
    if (n < 0) return true;  // gone meanwhile: the name stands as it is
    if (static_cast<size_t>(n) == buf.size()) {
      errno = ENAMETOOLONG;
      return false;
    }
    std::string link(buf.data(), static_cast<size_t>(n));
    // A relative link is relative to the directory that holds it.
    size_t slash = target.rfind('/');
    if (link[0] != '/' && slash != std::string::npos) link = target.substr(0, slash + 1) + link;
    target = link;
  }
  errno = ELOOP;
  return false;
}

}  // namespace

int FileReplacement::Open(const std::string& path, Rules rules) {
  Discard(false);
  if (path.empty()) return ENOENT;
  if (!FollowLinks(path, target_)) return errno;

  struct stat st;
  base::UniqueFd existing;
  bool exists = false;
  if (::lstat(target_.c_str(), &st) == 0) {
    exists = true;
    if (S_ISDIR(st.st_mode)) return EISDIR;
    if (!S_ISREG(st.st_mode)) return EINVAL;
  } else if (errno != ENOENT) {
    return errno;
  }
  if (exists && rules == Rules::kPlainOpen) {
    // The test a plain open would make: the file must be writable (and readable) by us.
    // O_NONBLOCK so that a FIFO put in its place meanwhile cannot hold the open.
    existing.reset(::open(target_.c_str(), O_RDWR | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    if (!existing) return errno;
    if (::fstat(existing.get(), &st) != 0) return errno;
    if (!S_ISREG(st.st_mode)) return EINVAL;
  }

  std::string temp;
  // ".NAME.partNNNNNN" for a file being received, ".NAME.tmpNNNNNN" for a rewrite.
  base::UniqueFd fresh = CreateBeside(target_, rules == Rules::kRewrite ? "tmp" : "part", temp);
  if (fresh) {
    if (exists) KeepOwnerAndMode(fresh.get(), st);
    fd_ = std::move(fresh);
    temp_ = std::move(temp);
    return 0;
  }
  int err = errno;
  if (existing && (err == EACCES || err == EPERM)) {
    // The directory takes no new file, but the target may be written: in place it is.
    fd_ = std::move(existing);
    in_place_ = true;
    return 0;
  }
  return err;
}

int FileReplacement::Commit(const char*& step, Flush flush) {
  if (flush == Flush::kToDisk && ::fsync(fd_.get()) != 0) {
    step = "fsync";
    return errno;
  }
  if (::close(fd_.release()) != 0) {
    step = "close";
    return errno;
  }
  if (!in_place_ && ::rename(temp_.c_str(), target_.c_str()) != 0) {
    step = "rename";
    return errno;
  }
  temp_.clear();
  in_place_ = false;
  return 0;
}

void FileReplacement::Discard(bool changed) {
  if (in_place_ && changed && ::unlink(target_.c_str()) != 0) (void)::truncate(target_.c_str(), 0);
  fd_.reset();
  if (!temp_.empty()) ::unlink(temp_.c_str());
  temp_.clear();
  in_place_ = false;
}

}  // namespace config
