/*
 * Creates a uniquely named directory and deletes trees through nftw, which visits children first,
 * so a directory's entries go before it does; the two callbacks differ only in sparing the
 * starting directory.
 */
#include "support/scratch_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

namespace fuzz {
namespace {

std::string Base() {
  // An empty FUZZ_TMPDIR counts as unset.
  if (const char* t = std::getenv("FUZZ_TMPDIR"); t && *t) return t;
  if (::access("/dev/shm", W_OK | X_OK) == 0) return "/dev/shm";
  return "/tmp";
}

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) {
  ::remove(path);
  // Zero keeps nftw walking, so one entry that cannot be removed does not stop the rest.
  return 0;
}

int RemoveBelow(const char* path, const struct stat*, int, struct FTW* at) {
  // Level 0 is the starting directory; its direct entries are level 1.
  if (at->level > 0) ::remove(path);
  return 0;
}

}  // namespace

void RemoveTree(const std::string& path) {
  ::nftw(path.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

ScratchDir::ScratchDir() {
  std::string pattern = Base() + "/dockrun-fuzz-XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  // mkdtemp overwrites the X's in place, so it needs a writable, terminated copy.
  buf.push_back('\0');
  if (!::mkdtemp(buf.data())) {
    std::perror("fuzz: mkdtemp");
    std::abort();
  }
  path_ = buf.data();
}

ScratchDir::~ScratchDir() { RemoveTree(path_); }

void ScratchDir::Clear() const { EmptyDir(path_); }

void EmptyDir(const std::string& path) {
  ::nftw(path.c_str(), RemoveBelow, 16, FTW_DEPTH | FTW_PHYS);
}

std::string FileContent(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::set<std::string> DirEntries(const std::string& dir) {
  std::set<std::string> names;
  // A directory that cannot be opened gives an empty set, just as an empty one does.
  if (DIR* d = ::opendir(dir.c_str())) {
    while (const dirent* e = ::readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
        names.insert(e->d_name);
    ::closedir(d);
  }
  return names;
}

}  // namespace fuzz
