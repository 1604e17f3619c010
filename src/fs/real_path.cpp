#include "fs/real_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <deque>
#include <vector>

namespace fs {
namespace {

constexpr int kLinkHopsMax = 40;  // as the kernel's own limit for path resolution

// Puts the components of path in front of what is still to be walked, in order.
void PushComponents(std::string_view path, std::deque<std::string>& todo) {
  std::vector<std::string> parts;
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    if (end > pos) parts.emplace_back(path.substr(pos, end - pos));
    pos = end + 1;
  }
  todo.insert(todo.begin(), parts.begin(), parts.end());
}

void Append(std::string& done, const std::string& part) {
  if (done.back() != '/') done += '/';
  done += part;
}

// done is absolute and holds no link, so its parent is where ".." leads.
void Parent(std::string& done) {
  size_t slash = done.rfind('/');
  done.resize(slash == 0 ? 1 : slash);
}

}  // namespace

int ResolveOnDisk(std::string_view path, std::string* resolved) {
  if (path.empty()) return kPathUnresolved;
  std::string done = "/";
  if (path[0] != '/') {
    std::vector<char> cwd(PATH_MAX);
    if (!::getcwd(cwd.data(), cwd.size())) return kPathUnresolved;
    done = cwd.data();  // the kernel's own path of the directory: no link on it
  }
  std::deque<std::string> todo;
  PushComponents(path, todo);
  std::vector<char> buf(PATH_MAX);
  bool missing = false;
  int hops = 0;
  while (!todo.empty()) {
    std::string part = std::move(todo.front());
    todo.pop_front();
    if (part == ".") continue;
    if (missing) {
      // Beyond a missing directory the kernel finds nothing to go back from.
      if (part == "..") return kPathUnresolved;
      Append(done, part);
      continue;
    }
    if (part == "..") {
      Parent(done);
      continue;
    }
    std::string candidate = done;
    Append(candidate, part);
    struct stat st;
    if (::lstat(candidate.c_str(), &st) != 0) {
      if (errno != ENOENT) return kPathUnresolved;
      missing = true;
      done = std::move(candidate);
      continue;
    }
    if (!S_ISLNK(st.st_mode)) {
      // Only a directory can be gone through, also by "." or "..".
      if (!S_ISDIR(st.st_mode) && !todo.empty()) return kPathUnresolved;
      done = std::move(candidate);
      continue;
    }
    if (++hops > kLinkHopsMax) return kPathUnresolved;
    ssize_t n = ::readlink(candidate.c_str(), buf.data(), buf.size());
    if (n <= 0 || static_cast<size_t>(n) == buf.size()) return kPathUnresolved;
    std::string_view link(buf.data(), static_cast<size_t>(n));
    // A relative link goes on from the directory that holds it, which done still is.
    // Cut back to the root in place: assigning a literal here makes GCC 12 at -O3 warn
    // falsely (-Wrestrict) inside std::string.
    if (link[0] == '/') done.resize(1);
    PushComponents(link, todo);
  }
  *resolved = std::move(done);
  return missing ? kPathNew : kPathExists;
}

int ResolveEntry(std::string_view path, std::string* resolved) {
  const size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return ResolveOnDisk(path, resolved);
  const std::string_view dir = slash == std::string_view::npos ? std::string_view(".")
                               : slash == 0                    ? std::string_view("/")
                                                               : path.substr(0, slash);
  std::string parent;
  const int rc = ResolveOnDisk(dir, &parent);
  if (rc == kPathUnresolved) return rc;
  Append(parent, std::string(name));
  *resolved = std::move(parent);
  if (rc == kPathNew) return kPathNew;
  struct stat st;
  if (::lstat(resolved->c_str(), &st) == 0) return kPathExists;
  return errno == ENOENT ? kPathNew : kPathUnresolved;
}

bool InsideTree(std::string_view path, std::string_view root) {
  if (root == "/") return !path.empty() && path[0] == '/';
  if (path.size() < root.size() || path.compare(0, root.size(), root) != 0) return false;
  return path.size() == root.size() || path[root.size()] == '/';
}

}  // namespace fs
