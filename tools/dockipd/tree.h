#pragma once
// The served tree, and the one way into it for every name a client gives.
//
// A client's name may use '/' or '\' as separators and may begin with a drive prefix
// ("C:"), which is dropped; a leading separator means the tree's root, anything else is
// taken from the session's current directory. The name is first normalised as text: ".",
// empty components and ".." are folded, and a ".." that would climb above the root refuses
// the name. What is left is opened with openat2 on a descriptor of the root with
// RESOLVE_IN_ROOT | RESOLVE_NO_MAGICLINKS, so that symlinks inside the tree -- absolute ones
// and ones pointing outside -- are resolved as if the root were "/" and can never lead out.
// Creating, renaming and deleting resolve the parent directory that way and act on the
// final component with *at calls, which never follow a symlink there.
#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "base/unique_fd.h"

namespace dockipd {

// Names beginning with this are the server's own files (listings, uploads in progress).
inline constexpr const char kOwnFilePrefix[] = ".dockipd-";

// A client's name, normalised against the current directory.
struct TreePath {
  std::string path;          // relative to the root, '/' separated, "" for the root itself
  bool names_entry = false;  // the name ends in a real component (not "", "." or "..")
};

class Tree {
 public:
  // Opens the tree at dir. Null with a message when dir is no directory, when the kernel
  // has no openat2 (before Linux 5.6; the server cannot keep clients inside without it), or
  // when /proc/self/fd cannot be read (current directories are told by it).
  static std::unique_ptr<Tree> Open(const std::string& dir, std::string* error);

  // The name as a path of the tree, from the current directory cwd (a path as Relative
  // gives it). kOk, or kNameRefused with the reason in *why: empty, NUL inside, too long,
  // or climbing above the root.
  static int Join(const std::string& cwd, const std::string& name, TreePath* out, std::string* why);

  // openat2 of a path of the tree (flags get O_CLOEXEC). An empty descriptor on failure,
  // with errno in *err.
  base::UniqueFd Open(const std::string& path, int flags, int* err, mode_t mode = 0) const;

  // The directory holding a path's final component, and that component, for *at calls.
  struct Place {
    base::UniqueFd dir;  // O_PATH
    std::string leaf;
  };
  // kOk; kNameRefused when the name does not end in a real component; kNotFound when the
  // parent is missing or no directory.
  int Locate(const TreePath& path, Place* place) const;

  // The path of a descriptor of the tree relative to its root ("" for the root itself),
  // symlinks and ".." resolved. False when it cannot be told.
  bool Relative(int fd, std::string* out) const;

  int root_fd() const { return root_.get(); }
  // The root's own path, as the kernel names it.
  const std::string& root_path() const { return root_path_; }

 private:
  Tree() = default;
  base::UniqueFd root_;
  std::string root_path_;
};

// The names in the directory dir (a descriptor of it, O_PATH will do), "." and ".." left out.
// False when it cannot be read.
bool ReadDirectory(int dir, std::vector<std::string>* names);

// The reply code for a failed lookup: kNotFound for a missing name (ENOENT, ENOTDIR, a
// symlink loop), kNameRefused for a name too long, otherwise `other`.
int LookupCode(int err, int other);

}  // namespace dockipd
