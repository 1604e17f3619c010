#pragma once
// Full disks for tests. A SmallDisk is a tmpfs of a few kilobytes mounted on a fresh
// directory (root only: a test skips itself where the mount is refused); FileSizeLimited
// runs a program with RLIMIT_FSIZE, so that every write past the limit fails with EFBIG as a
// full disk fails with ENOSPC, on any machine and for any user.
#include <string>
#include <vector>

namespace testing_support {

class SmallDisk {
 public:
  explicit SmallDisk(size_t bytes);
  ~SmallDisk();  // unmounts, and removes the directory
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  // False when the mount was refused (not root, or no mount rights in this sandbox): the
  // test then calls GTEST_SKIP.
  bool mounted() const { return mounted_; }
  // The mount point, ending in "/".
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + name; }
  // Fills what is left of the disk with a file of this name, leaving keep bytes free.
  void Fill(const std::string& name, size_t keep = 0);

 private:
  std::string path_;
  bool mounted_ = false;
};

// argv wrapped so that the program runs with a file size limit of limit_kib KiB and SIGXFSZ
// ignored (a write past the limit then fails with EFBIG instead of killing the program).
std::vector<std::string> FileSizeLimited(const std::vector<std::string>& argv, long limit_kib);

}  // namespace testing_support
