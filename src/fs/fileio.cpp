#include "fs/fileio.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <random>

namespace fs {

namespace {

constexpr size_t kTempDigitsMax = 6;  // the number below is under 1000000
const char* const kTempTags[] = {"part", "tmp"};

// ".NAME.<tag>N" after prefix, created in dir_fd (AT_FDCWD: prefix is a path).
base::UniqueFd CreateNumbered(int dir_fd, const std::string& prefix, const std::string& name,
                              const char* tag, std::string& path) {
  static thread_local std::mt19937 rng{std::random_device{}()};
  for (int attempt = 0; attempt < 100; ++attempt) {
    path = prefix + "." + name + "." + tag + std::to_string(rng() % 1000000);
    base::UniqueFd fd(::openat(dir_fd, path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    // Nobody else has the new file open yet, so the lock is granted at once.
    if (fd) (void)::flock(fd.get(), LOCK_EX | LOCK_NB);
    if (fd || errno != EEXIST) return fd;
  }
  return base::UniqueFd();
}

}  // namespace

int DropExecBits(int fd, const struct stat& st) {
  if ((st.st_mode & 0111) == 0) return 0;
  return ::fchmod(fd, st.st_mode & 0666) == 0 ? 0 : errno;
}

bool IsTemporaryName(const std::string& name) {
  if (name.size() < 2 || name[0] != '.') return false;
  const size_t dot = name.rfind('.');
  if (dot <= 1) return false;  // no NAME between the leading dot and the tag's
  const std::string tail = name.substr(dot + 1);
  for (const char* tag : kTempTags) {
    const std::string t = tag;
    if (tail.compare(0, t.size(), t) != 0) continue;
    const std::string digits = tail.substr(t.size());
    return !digits.empty() && digits.size() <= kTempDigitsMax &&
           digits.find_first_not_of("0123456789") == std::string::npos;
  }
  return false;
}

bool IsTemporaryPath(const std::string& path) {
  const size_t slash = path.rfind('/');
  return IsTemporaryName(slash == std::string::npos ? path : path.substr(slash + 1));
}

base::UniqueFd OpenFile(const std::string& path, int flags, Links links, mode_t mode) {
  if (links == Links::kFollow) return base::UniqueFd(::open(path.c_str(), flags, mode));
  open_how how{};
  how.flags = static_cast<unsigned>(flags);
  how.mode = (flags & O_CREAT) ? mode : 0;  // openat2 refuses a mode without O_CREAT
  how.resolve = RESOLVE_NO_SYMLINKS;
  // glibc has no wrapper for openat2.
  return base::UniqueFd(
      static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how)));
}

int RemoveFile(const std::string& path, Links links) {
  const size_t slash = path.rfind('/');
  // Without a name after the last separator unlink refuses anyway (it removes no directory).
  if (links == Links::kFollow || slash == path.size() - 1) return ::unlink(path.c_str());
  const std::string dir =
      slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  base::UniqueFd at = OpenFile(dir, O_PATH | O_DIRECTORY | O_CLOEXEC, links);
  if (!at) return -1;
  return ::unlinkat(at.get(), path.c_str() + (slash == std::string::npos ? 0 : slash + 1), 0);
}

base::UniqueFd CreateBeside(const std::string& target, const char* tag, std::string& path) {
  size_t slash = target.rfind('/');
  std::string dir = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  return CreateNumbered(AT_FDCWD, dir, name, tag, path);
}

base::UniqueFd CreateBesideAt(int dir_fd, const std::string& name, const char* tag,
                              std::string& temp) {
  return CreateNumbered(dir_fd, "", name, tag, temp);
}

}  // namespace fs
