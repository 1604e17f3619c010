#pragma once
// A file written whole and then put in the place of its target, with the rules of a plain
// open for writing: a target that could not be opened for writing is refused, a symbolic link
// stays a link and its target gets the new content, the new file keeps the old one's
// permission bits and, where allowed, its owner. The content goes to a temporary file beside
// the target, so a write that fails leaves an earlier file exactly as it was. Only where the
// directory refuses a new file but the target itself is writable is the target written in
// place, as a plain open would.
#include <string>

#include "base/unique_fd.h"
#include "fs/fileio.h"

namespace fs {

class FileReplacement {
 public:
  enum class Rules {
    kPlainOpen,  // as an open for reading and writing: see above
    kRewrite,    // a file the program itself rewrites (INI files): the old file need only be
                 // there or not; never written in place
  };

  FileReplacement() = default;
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;
  ~FileReplacement() { Discard(false); }

  // Opens the file that is to become target. 0, or the errno of the refusal: EISDIR for a
  // directory (also a name that ends in a separator), EINVAL for another kind of file that
  // is no regular file (a FIFO, a device, a socket), else what open or create reported.
  // With Links::kRefuse target is a path the access check resolved: its directory is opened
  // once without following any link, everything after happens in that directory, and a link
  // in the target's place is refused (ELOOP) instead of followed. With ExecBits::kDrop the
  // file gets the old one's permission bits without the execute bits (a target written in
  // place loses them at once; where that is not permitted the open is refused).
  [[nodiscard]] int Open(const std::string& target, Rules rules = Rules::kPlainOpen,
                         Links links = Links::kFollow, ExecBits exec = ExecBits::kKeep);
  int fd() const { return fd_.get(); }
  // The file that receives the content: the target, symbolic links followed.
  const std::string& target() const { return target_; }

  enum class Flush {
    kToDisk,  // the content is on the disk before it takes the target's name (every file a
              // terminal's command writes: a fetch from a server too, since the terminal,
              // told of success, may delete the server's copy next)
    kCached,  // a copy nobody relies on surviving a crash: the rename alone keeps the
              // earlier file whole if the writing fails
  };
  // Puts the content in place. 0, or the errno of the step that failed; then step names it
  // ("fsync", "close", "rename") and nothing is in place.
  [[nodiscard]] int Commit(const char*& step, Flush flush = Flush::kToDisk);
  // Gives up: the temporary file is removed. Written in place, a changed target cannot be
  // restored; it is deleted (emptied where the directory refuses that) rather than left
  // half old, half new.
  void Discard(bool changed);

 private:
  base::UniqueFd fd_;
  std::string target_;
  std::string temp_;  // empty when writing in place
  bool in_place_ = false;
  // With Links::kRefuse: the target's directory, and temp_ and name_ are names in it.
  base::UniqueFd dir_;
  std::string name_;
};

}  // namespace fs
