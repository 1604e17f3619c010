#pragma once
// Settings are saved key by key, and a save that fails (a home directory the program may not
// write, a main INI file that is a directory) must not pass without a word: the first
// refusal is kept, with its reason, and reported once for the whole save.
#include <string>

namespace shell {

class SaveReport {
 public:
  explicit SaveReport(std::string path) : path_(std::move(path)) {}
  // Takes the result of one write (WriteIniKey's, or SaveSuggestedPort's); true when it
  // wrote. Call it at once after the write: the reason is read from errno.
  bool Note(int rc);
  // The error line "Settings not saved in <file>: <reason>" when a write failed; true then.
  bool Report() const;

 private:
  std::string path_;
  int failure_ = 0;  // the first refused write's result
  int error_ = 0;    // and its errno
};

}  // namespace shell
