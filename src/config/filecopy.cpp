#include "config/filecopy.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

#include "base/strprintf.h"
#include "base/unique_fd.h"
#include "config/fileio.h"
#include "config/log.h"

namespace config {
namespace {

constexpr int kLockAttempts = 100;
constexpr auto kLockRetryPause = std::chrono::milliseconds(200);
// The chunk size is not visible to anyone; a large one keeps big copies cheap.
constexpr size_t kChunk = 64 * 1024;

void LogCopyFailure(const char* which, int err, const std::string& path, int code) {
  LogEvent(base::StrPrintf("DoCopy CreateFile[%s] Err: %d", which, err), 99, code);
  LogEvent(path, 99, code);
}

// Opens the source for a shared read. A directory is refused here: reading it would fail
// and leave an empty copy behind.
base::UniqueFd OpenSource(const std::string& path) {
  base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return fd;
  struct stat st;
  if (::fstat(fd.get(), &st) == 0 && S_ISDIR(st.st_mode)) {
    errno = EISDIR;
    return base::UniqueFd();
  }
  if (::flock(fd.get(), LOCK_SH | LOCK_NB) != 0) return base::UniqueFd();
  return fd;
}

}  // namespace

int DoCopy(const std::string& source, const std::string& destination, bool append) {
  base::UniqueFd src = OpenSource(source);
  if (!src) {
    LogCopyFailure("S", errno, source, kCopySourceFailed);
    return kCopySourceFailed;
  }

  int last_error = 0;
  for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : 0);
    base::UniqueFd dst(::open(destination.c_str(), flags, 0666));
    if (!dst) {
      last_error = errno;
      break;
    }
    // Lock first, truncate only then: a copy onto the source itself, or onto a file another
    // instance is writing, must leave that file as it is.
    if (::flock(dst.get(), LOCK_EX | LOCK_NB) != 0) {
      last_error = errno;
      if (last_error != EWOULDBLOCK) break;
      dst.reset();
      std::this_thread::sleep_for(kLockRetryPause);
      continue;
    }
    if (!append && ::ftruncate(dst.get(), 0) != 0) {
      last_error = errno;
      break;
    }
    std::vector<char> buf(kChunk);
    for (;;) {
      ssize_t n = ::read(src.get(), buf.data(), buf.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        // A read error would otherwise end the copy early and report it complete.
        LogEvent(base::StrPrintf("DoCopy ReadFile Err: %d", errno), 99, kCopyShortWrite);
        return kCopyShortWrite;
      }
      if (n == 0) return 0;
      if (!WriteAll(dst.get(), buf.data(), static_cast<size_t>(n))) return kCopyShortWrite;
    }
  }
  if (last_error == EWOULDBLOCK) return kCopyTargetLocked;
  LogCopyFailure("T", last_error, destination, kCopyTargetFailed);
  return kCopyTargetFailed;
}

long FileSize(const std::string& path) {
  base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return 0;
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return 0;
  return static_cast<long>(st.st_size);
}

}  // namespace config
