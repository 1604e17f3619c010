#pragma once
// Test fixtures on the real file system: a fresh directory under $TMPDIR per test, removed
// with everything in it afterwards, and whole-file helpers.
#include <string>

namespace testing_support {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  // The directory, ending in "/".
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + name; }

 private:
  std::string path_;
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);
bool Exists(const std::string& path);
// The entries of a directory ("." and ".." aside).
size_t EntryCount(const std::string& dir);
// n bytes of every value in a sequence that does not repeat every 256 bytes: file content
// for transfer tests, where a dropped, doubled or shifted block must show.
std::string Pattern(size_t n);

}  // namespace testing_support
