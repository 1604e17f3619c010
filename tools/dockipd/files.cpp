#include "dockipd/files.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <set>

#include "base/strprintf.h"
#include "base/unique_fd.h"
#include "base/write_all.h"
#include "dockipd/pending_file.h"
#include "dockipd/reply.h"

namespace dockipd {
namespace {

// Copies the rest of in to out: false when a read or a write failed.
bool CopyBytes(int in, int out) {
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(in, buf, sizeof buf);
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (base::WriteAll(out, buf, static_cast<size_t>(n)) != static_cast<size_t>(n)) return false;
  }
}

// The regular file at path, opened for reading: kOk, or kNotFound (also for a directory),
// or kFileFailed (it exists but cannot be read).
int OpenSource(const Tree& tree, const TreePath& path, base::UniqueFd* fd, struct stat* st) {
  int err = 0;
  *fd = tree.Open(path.path, O_RDONLY, &err);
  if (!*fd) return LookupCode(err, kFileFailed);
  if (::fstat(fd->get(), st) != 0) return kFileFailed;
  return S_ISREG(st->st_mode) ? kOk : kNotFound;
}

// A regular file at place (the final component itself, not a symlink's target).
bool IsStoredFile(const Tree::Place& place) {
  struct stat st;
  return ::fstatat(place.dir.get(), place.leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISREG(st.st_mode);
}

// One rename that never replaces an existing name: renameat2's RENAME_NOREPLACE, or a hard
// link and an unlink where the file system does not offer it. 0, or -1 with errno (EEXIST
// when the name is taken).
int RenameNoReplace(int from_dir, const char* from, int to_dir, const char* to) {
  if (::renameat2(from_dir, from, to_dir, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
  if (::linkat(from_dir, from, to_dir, to, 0) != 0) return -1;
  (void)::unlinkat(from_dir, from, 0);
  return 0;
}

// The numbers of the names DB<digits><ext> that are taken in the directory dir.
std::set<long> TakenNumbers(int dir, const std::string& ext) {
  std::set<long> taken;
  std::vector<std::string> names;
  (void)ReadDirectory(dir, &names);  // unreadable: the renames below still never replace
  for (const std::string& name : names) {
    if (name.size() < 2 + 6 + ext.size() || name.compare(0, 2, "DB") != 0 ||
        name.compare(name.size() - ext.size(), ext.size(), ext) != 0)
      continue;
    const std::string digits = name.substr(2, name.size() - 2 - ext.size());
    if (digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 9) continue;
    taken.insert(std::stol(digits));
  }
  return taken;
}

}  // namespace

int DeleteFile(const Tree& tree, const TreePath& path) {
  Tree::Place place;
  if (int code = tree.Locate(path, &place); code != kOk) return code;
  // Without AT_REMOVEDIR a directory is refused (EISDIR); a symlink goes, not its target.
  if (::unlinkat(place.dir.get(), place.leaf.c_str(), 0) == 0) return kOk;
  return LookupCode(errno, kFileFailed);
}

int CopyFile(const Tree& tree, const TreePath& source, const TreePath& target, bool append) {
  base::UniqueFd in;
  struct stat in_st;
  if (int code = OpenSource(tree, source, &in, &in_st); code != kOk) return code;
  Tree::Place place;
  if (int code = tree.Locate(target, &place); code != kOk)
    return code == kNotFound ? kFileFailed : code;  // the source is there; the target is not
  if (!append) {
    std::unique_ptr<PendingFile> out;
    if (PendingFile::Create(std::move(place), &out) != kOk) return kFileFailed;
    if (!CopyBytes(in.get(), out->fd())) return kFileFailed;
    return out->Commit() == kOk ? kOk : kFileFailed;
  }
  int err = 0;
  // An existing target is found like any name (a symlink followed, inside the tree); a
  // missing one is created at its final component with O_EXCL, which follows nothing.
  base::UniqueFd out = tree.Open(target.path, O_WRONLY | O_APPEND, &err);
  if (!out && err == ENOENT)
    out.reset(::openat(place.dir.get(), place.leaf.c_str(),
                       O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (!out) return kFileFailed;
  struct stat out_st;
  // A file appended to itself would grow for as long as it is read.
  if (::fstat(out.get(), &out_st) != 0 ||
      (out_st.st_dev == in_st.st_dev && out_st.st_ino == in_st.st_ino))
    return kFileFailed;
  return CopyBytes(in.get(), out.get()) ? kOk : kFileFailed;
}

int StoredPath(const Tree& tree, const TreePath& path, std::string* relative) {
  Tree::Place place;
  if (int code = tree.Locate(path, &place); code != kOk) return code;
  std::string dir;
  if (!IsStoredFile(place) || !tree.Relative(place.dir.get(), &dir)) return kNotFound;
  *relative = dir.empty() ? place.leaf : dir + "/" + place.leaf;
  return kOk;
}

int MoveToDataBin(const Tree& tree, const TreePath& path, std::string* relative) {
  // One allocation at a time in this process; RENAME_NOREPLACE guards against the rest.
  static std::mutex mutex;
  Tree::Place place;
  if (int code = tree.Locate(path, &place); code != kOk) return code;
  if (!IsStoredFile(place)) return kNotFound;
  if (::mkdirat(tree.root_fd(), kDataBin, 0755) != 0 && errno != EEXIST) return kCannotWrite;
  int err = 0;
  base::UniqueFd bin = tree.Open(kDataBin, O_PATH | O_DIRECTORY, &err);
  if (!bin) return kCannotWrite;
  const size_t dot = place.leaf.rfind('.');
  const std::string ext = dot == std::string::npos ? "" : place.leaf.substr(dot);

  std::lock_guard<std::mutex> lock(mutex);
  std::set<long> taken = TakenNumbers(bin.get(), ext);
  for (long n = 1; n < 1000000000; ++n) {
    if (taken.count(n)) continue;
    const std::string name = base::StrPrintf("DB%6.6ld", n) + ext;
    if (RenameNoReplace(place.dir.get(), place.leaf.c_str(), bin.get(), name.c_str()) == 0) {
      *relative = std::string(kDataBin) + "/" + name;
      return kOk;
    }
    if (errno != EEXIST) return LookupCode(errno, kFileFailed);
  }
  return kFileFailed;
}

}  // namespace dockipd
