#pragma once
// A file being written beside its target: created under a temporary name of the server's
// own (".dockipd-tmp-..."), renamed over the target by Commit only once it is complete, and
// removed otherwise. A transfer that is cut off therefore never replaces an earlier file,
// and a reader never sees half a file under the target's name.
#include <memory>
#include <string>

#include "base/unique_fd.h"
#include "dockipd/tree.h"

namespace dockipd {

class PendingFile {
 public:
  // Creates the temporary file in place's directory, for place's final component. kOk, or
  // kCannotWrite (the target is a directory, or the directory takes no new file).
  static int Create(Tree::Place place, std::unique_ptr<PendingFile>* out);
  ~PendingFile();
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  int fd() const { return file_.get(); }
  const Tree::Place& place() const { return place_; }
  // Renames the file over the target: kOk, or kCannotWrite (errno kept).
  int Commit();

 private:
  PendingFile() = default;
  Tree::Place place_;
  std::string temp_;
  base::UniqueFd file_;
  bool committed_ = false;
};

}  // namespace dockipd
