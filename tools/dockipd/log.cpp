#include "dockipd/log.h"

#include <unistd.h>

#include <cstdarg>
#include <mutex>

#include "base/strprintf.h"
#include "base/write_all.h"

namespace dockipd {

void Log(const char* fmt, ...) {
  static std::mutex mutex;
  va_list ap;
  va_start(ap, fmt);
  const std::string line = "dockipd: " + base::VStrPrintf(fmt, ap) + "\n";
  va_end(ap);
  std::lock_guard<std::mutex> lock(mutex);
  // A log that cannot be written is no reason to stop serving.
  (void)base::WriteAll(STDERR_FILENO, line.data(), line.size());
}

std::string Printable(const std::string& text) {
  std::string out;
  // A backslash stays as it is: the terminals' names use it as their separator.
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
    } else {
      out += base::StrPrintf("\\x%02X", c);
    }
  }
  return out;
}

}  // namespace dockipd
