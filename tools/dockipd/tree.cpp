/*
 * Turns a client's text into a descriptor inside the served directory, in two stages. Join works
 * on text alone and yields a path relative to the root; Open or Locate then resolves that path
 * with openat2 against root_. Relative goes the other way, from descriptor to path, and its result
 * can serve as the cwd of a later Join. Both root_ and root_path_ are filled in while the static
 * Open builds the object, and the lookups only read them.
 */
#include "dockipd/tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

#include "dockipd/reply.h"

namespace dockipd {
namespace {

// glibc has no wrapper for openat2 yet.
int OpenAt2(int dirfd, const char* path, open_how* how) {
  return static_cast<int>(::syscall(SYS_openat2, dirfd, path, how, sizeof *how));
}

// Empty parts are kept: "a//b" gives "a", "", "b", and "a/" gives "a", "". Even an empty text
// gives one part, so Join may call back() on the result.
std::vector<std::string> Split(const std::string& text) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('/', start);
    if (end == std::string::npos) end = text.size();
    parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

bool ReadLink(int fd, std::string* out) {
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  char buf[PATH_MAX + 1];
  const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
  // readlink adds no terminator and cuts silently, so a completely filled buffer counts as a
  // failure. Success therefore means a non-empty path, which lets callers use front().
  if (n <= 0 || n >= static_cast<ssize_t>(sizeof buf)) return false;
  out->assign(buf, static_cast<size_t>(n));
  return true;
}

}  // namespace

bool ReadDirectory(int dir, std::vector<std::string>* names) {
  names->clear();
  // A descriptor of its own for the DIR, which closes it: dir may be O_PATH, and stays open.
  base::UniqueFd readable(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!readable) return false;
  std::unique_ptr<DIR, int (*)(DIR*)> d(::fdopendir(readable.get()), ::closedir);
  if (!d) return false;
  // Only a successful fdopendir takes over the descriptor. Releasing it earlier would leak it on
  // the failure return; keeping it would close it twice.
  readable.release();
  while (const dirent* e = ::readdir(d.get())) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names->push_back(name);
  }
  return true;
}

int LookupCode(int err, int other) {
  // ELOOP also comes from a magic link that RESOLVE_NO_MAGICLINKS refuses, so that reads as a
  // missing name too.
  if (err == ENOENT || err == ENOTDIR || err == ELOOP) return kNotFound;
  if (err == ENAMETOOLONG) return kNameRefused;
  return other;
}

std::unique_ptr<Tree> Tree::Open(const std::string& dir, std::string* error) {
  std::unique_ptr<Tree> tree(new Tree);
  tree->root_.reset(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!tree->root_) {
    *error = "cannot open the tree " + dir + ": " + std::strerror(errno);
    return nullptr;
  }
  int err = 0;
  // Opening the root through openat2 once shows at start-up whether the call works, before any
  // client name depends on it.
  if (!tree->Open("", O_PATH | O_DIRECTORY, &err)) {
    *error = err == ENOSYS
                 ? "this kernel has no openat2 (Linux 5.6 or later is needed); without it "
                   "the server cannot keep clients inside the tree, so it does not start"
                 : "cannot open the tree " + dir + " with openat2: " + std::strerror(err);
    return nullptr;
  }
  if (!ReadLink(tree->root_.get(), &tree->root_path_) || tree->root_path_.front() != '/') {
    *error =
        "cannot read /proc/self/fd (is /proc mounted?): the server tells current "
        "directories by it";
    return nullptr;
  }
  return tree;
}

int Tree::Join(const std::string& cwd, const std::string& name, TreePath* out, std::string* why) {
  if (name.find('\0') != std::string::npos) {
    *why = "NUL in the name";
    return kNameRefused;
  }
  std::string text = name;
  // A drive prefix of the terminal's or PC's world: "C:\x" is "\x", "C:x" is "x".
  if (text.size() >= 2 && text[1] == ':' &&
      ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z')))
    text.erase(0, 2);
  for (char& c : text)
    if (c == '\\') c = '/';
  // Tested after the prefix is dropped, so a bare "C:" is refused here as well.
  if (text.empty()) {
    *why = "empty name";
    return kNameRefused;
  }
  if (text.size() > PATH_MAX) {
    *why = "name too long";
    return kNameRefused;
  }
  std::vector<std::string> stack;
  // An empty cwd must not be split: its single empty part would sit on the stack, and a ".." would
  // pop that instead of being refused.
  if (text.front() != '/' && !cwd.empty()) stack = Split(cwd);
  const std::vector<std::string> parts = Split(text);
  // With cwd "a/b", the name "..\c" pops "b" and pushes "c", giving "a/c".
  for (const std::string& part : parts) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (stack.empty()) {
        *why = "outside the tree";
        return kNameRefused;
      }
      stack.pop_back();
      continue;
    }
    stack.push_back(part);
  }
  const std::string& last = parts.back();
  // Judged on the name as typed, not on the folded stack: "x/" yields path "x" but names_entry
  // false, so Locate refuses it.
  out->names_entry = !last.empty() && last != "." && last != "..";
  out->path.clear();
  for (const std::string& part : stack) {
    if (!out->path.empty()) out->path += '/';
    out->path += part;
  }
  return kOk;
}

base::UniqueFd Tree::Open(const std::string& path, int flags, int* err, mode_t mode) const {
  open_how how{};
  how.flags = static_cast<unsigned long long>(flags | O_CLOEXEC);
  how.mode = (flags & O_CREAT) ? mode : 0;  // openat2 refuses a mode without O_CREAT
  how.resolve = RESOLVE_IN_ROOT | RESOLVE_NO_MAGICLINKS;
  // openat2 fails with ENOENT on an empty path, so the root is asked for as ".".
  const char* p = path.empty() ? "." : path.c_str();
  // RESOLVE_IN_ROOT answers EAGAIN when a rename elsewhere raced with a ".." of a symlink;
  // the lookup is simply made again.
  for (int tries = 0; tries < 16; ++tries) {
    const int fd = OpenAt2(root_.get(), p, &how);
    if (fd >= 0) return base::UniqueFd(fd);
    if (errno != EAGAIN && errno != EINTR) break;
  }
  *err = errno;
  return base::UniqueFd();
}

int Tree::Locate(const TreePath& path, Place* place) const {
  if (!path.names_entry) return kNameRefused;
  // "a/b/c" splits into parent "a/b" and leaf "c"; a plain "c" has parent "", the root. The leaf
  // itself is not looked up, so it need not exist.
  const size_t slash = path.path.rfind('/');
  const std::string parent = slash == std::string::npos ? "" : path.path.substr(0, slash);
  place->leaf = slash == std::string::npos ? path.path : path.path.substr(slash + 1);
  int err = 0;
  place->dir = Open(parent, O_PATH | O_DIRECTORY, &err);
  return place->dir ? kOk : LookupCode(err, kNotFound);
}

bool Tree::Relative(int fd, std::string* out) const {
  std::string path;
  if (!ReadLink(fd, &path)) return false;
  // A root of "/" already ends in the separator, so the prefix test below, which expects a '/'
  // after the root's path, would not fit.
  if (root_path_ == "/") {
    if (path.front() != '/') return false;
    *out = path.substr(1);
    return true;
  }
  if (path == root_path_) {
    out->clear();
    return true;
  }
  // The character after the prefix must be a separator: with root "/srv/t", "/srv/tree" is
  // rejected while "/srv/t/a" gives "a".
  if (path.compare(0, root_path_.size(), root_path_) != 0 || path.size() <= root_path_.size() ||
      path[root_path_.size()] != '/')
    return false;
  *out = path.substr(root_path_.size() + 1);
  return true;
}

}  // namespace dockipd
