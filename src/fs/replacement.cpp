#include "fs/replacement.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <vector>

#include "fs/fileio.h"

namespace fs {
namespace {

constexpr int kLinkHopsMax = 40;  // as the kernel's own limit for path resolution

// Keeps the owner (where this process may give it) and the permission bits of the file that
// is replaced. The owner goes first, as changing it clears the set-id bits; those are not
// carried over at all, as a write into the old file would drop them too.
void KeepOwnerAndMode(int fd, const struct stat& old, ExecBits exec) {
  if (::fchown(fd, old.st_uid, old.st_gid) != 0 && ::fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0) {
    // Not permitted for another owner or a group we are not in; the mode is what matters.
  }
  (void)::fchmod(fd, old.st_mode & (exec == ExecBits::kDrop ? 0666 : 0777));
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

int FileReplacement::Open(const std::string& path, Rules rules, Links links, ExecBits exec) {
  Discard(false);
  if (path.empty()) return ENOENT;
  if (links == Links::kFollow) {
    if (!FollowLinks(path, target_)) return errno;
  } else {
    // The access check has followed every link already; the directory is held from here on,
    // so that what is checked below is what gets replaced.
    target_ = path;
    size_t slash = path.rfind('/');
    name_ = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name_.empty()) {
      // A name that ends in a separator can only be a directory, as for a plain open.
      base::UniqueFd probe = OpenFile(path, O_PATH | O_CLOEXEC, links);
      return probe ? EISDIR : errno;
    }
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    dir_ = OpenFile(dir, O_PATH | O_DIRECTORY | O_CLOEXEC, links);
    if (!dir_) return errno;
  }
  const int at = dir_ ? dir_.get() : AT_FDCWD;
  const std::string& name = dir_ ? name_ : target_;

  struct stat st;
  base::UniqueFd existing;
  bool exists = false;
  if (::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    exists = true;
    if (dir_ && S_ISLNK(st.st_mode)) return ELOOP;  // put there after the check
    if (S_ISDIR(st.st_mode)) return EISDIR;
    if (!S_ISREG(st.st_mode)) return EINVAL;
  } else if (errno != ENOENT) {
    return errno;
  }
  if (exists && rules == Rules::kPlainOpen) {
    // The test a plain open would make: the file must be writable (and readable) by us.
    // O_NONBLOCK so that a FIFO put in its place meanwhile cannot hold the open.
    existing.reset(::openat(at, name.c_str(), O_RDWR | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    if (!existing) return errno;
    if (::fstat(existing.get(), &st) != 0) return errno;
    if (!S_ISREG(st.st_mode)) return EINVAL;
  }

  std::string temp;
  // ".NAME.partNNNNNN" for a file being received, ".NAME.tmpNNNNNN" for a rewrite.
  const char* tag = rules == Rules::kRewrite ? "tmp" : "part";
  base::UniqueFd fresh = dir_ ? CreateBesideAt(at, name_, tag, temp) : CreateBeside(target_, tag, temp);
  if (fresh) {
    if (exists) KeepOwnerAndMode(fresh.get(), st, exec);
    fd_ = std::move(fresh);
    temp_ = std::move(temp);
    return 0;
  }
  int err = errno;
  if (existing && (err == EACCES || err == EPERM)) {
    // The directory takes no new file, but the target may be written: in place it is.
    if (exec == ExecBits::kDrop)
      if (int refused = DropExecBits(existing.get(), st); refused != 0) return refused;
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
  // The temporary file's lock must outlast the close until the rename: a clean-up removes a
  // temporary file it can lock. A second descriptor of the same open file keeps the lock.
  base::UniqueFd lock_holder(in_place_ ? -1 : ::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0));
  if (::close(fd_.release()) != 0) {
    step = "close";
    return errno;
  }
  if (!in_place_) {
    const int rc = dir_ ? ::renameat(dir_.get(), temp_.c_str(), dir_.get(), name_.c_str())
                        : ::rename(temp_.c_str(), target_.c_str());
    if (rc != 0) {
      step = "rename";
      return errno;
    }
  }
  temp_.clear();
  in_place_ = false;
  return 0;
}

void FileReplacement::Discard(bool changed) {
  if (in_place_ && changed) {
    if (!dir_) {
      if (::unlink(target_.c_str()) != 0) (void)::truncate(target_.c_str(), 0);
    } else if (::unlinkat(dir_.get(), name_.c_str(), 0) != 0) {
      base::UniqueFd again(
          ::openat(dir_.get(), name_.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
      if (again) (void)::ftruncate(again.get(), 0);
    }
  }
  fd_.reset();
  if (!temp_.empty()) {
    if (dir_)
      ::unlinkat(dir_.get(), temp_.c_str(), 0);
    else
      ::unlink(temp_.c_str());
  }
  temp_.clear();
  in_place_ = false;
  dir_.reset();
  name_.clear();
}

}  // namespace fs
