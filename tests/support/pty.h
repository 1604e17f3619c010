#pragma once
// A pseudo-terminal pair standing for a serial line: the program under test opens the slave
// by its path, the test speaks on the master.
#include <chrono>
#include <cstdint>
#include <string>

#include "base/unique_fd.h"

namespace testing_support {

class PtyPair {
 public:
  PtyPair();  // the slave starts in raw mode; the test keeps no slave descriptor open
  const std::string& slave_path() const { return slave_path_; }
  int master() const { return master_.get(); }
  void Write(const std::string& bytes);
  // Reads until len bytes have come, or gap passes after a byte, or total passes.
  std::string Read(size_t len, std::chrono::milliseconds total,
                   std::chrono::milliseconds gap = std::chrono::milliseconds(200));
  // Ends the line as an unplugged device does: the slave sees a hang-up.
  void CloseMaster() { master_.reset(); }

 private:
  base::UniqueFd master_;
  std::string slave_path_;
};

}  // namespace testing_support
