#pragma once
// The fuzz process's own directory for the files a target makes: made once per process
// (mkdtemp under $FUZZ_TMPDIR, else /dev/shm when it can be written, else /tmp), emptied
// before each input so that no input sees what an earlier one left, and removed when the
// process ends normally. /dev/shm first: the targets write, rename and fsync files on every
// input, and on a memory file system that costs no disk time.
#include <set>
#include <string>

namespace fuzz {

class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  // The directory's path, without a trailing "/".
  const std::string& path() const { return path_; }
  // Removes everything inside the directory; the directory itself stays (descriptors of it
  // stay good).
  void Clear() const;

 private:
  std::string path_;
};

// Removes path and everything below it without following symbolic links; quiet about what
// is already gone.
void RemoveTree(const std::string& path);
// Removes everything below the directory path, which stays.
void EmptyDir(const std::string& path);

// What the targets check after an input: a file's bytes ("" when it cannot be read), and the
// names in a directory, "." and ".." left out.
std::string FileContent(const std::string& path);
std::set<std::string> DirEntries(const std::string& dir);

}  // namespace fuzz
