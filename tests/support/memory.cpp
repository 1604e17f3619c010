/*
 * Resident size is the second field of statm, counted in pages, times the page size; the sanitizer
 * answer is fixed when compiling.
 */
#include "support/memory.h"

#include <unistd.h>

#include <fstream>

namespace testing_support {

long ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return resident * ::sysconf(_SC_PAGESIZE);
}

bool UnderSanitizer() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return true;
#else
  return false;
#endif
}

}  // namespace testing_support
