#pragma once
// Small file helpers shared by the INI writer, the file copy, the log and the transfers.
#include <cstddef>
#include <string>

#include "base/unique_fd.h"
#include "base/write_all.h"

namespace config {

// Writes all count bytes (base::WriteAll); false when the file refused.
inline bool WriteAll(int fd, const void* data, size_t count) {
  return base::WriteAll(fd, data, count) == count;
}

// Creates a new, empty file in target's directory named ".NAME.<tag>NNNNNN", with the mode
// 0666 less the umask, as for any file the program creates. path gets its name. An invalid
// descriptor (errno set) when it cannot be created.
base::UniqueFd CreateBeside(const std::string& target, const char* tag, std::string& path);

}  // namespace config
