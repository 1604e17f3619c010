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

// The chunk size is not visible to anyone; a large one keeps big copies cheap.
constexpr size_t kChunk = 64 * 1024;

void LogCopyFailure(const char* which, int err, const std::string& path, int code) {
  LogEvent(base::StrPrintf("DoCopy CreateFile[%s] Err: %d", which, err), kSeverityError, code);
  LogEvent(path, kSeverityError, code);
}

// Opens path only when it is a regular file, or (with O_CREAT) a new one. Anything else is
// refused before it is opened (EISDIR for a directory, EINVAL for a FIFO, device or socket):
// opening a FIFO would wait for its other end and hold the line, a device may act on the
// open, and a directory reads as nothing. O_NONBLOCK keeps a FIFO that takes the name
// meanwhile from blocking the open; fstat then refuses it. With Links::kRefuse a link at the
// end is looked at, not through (the open then refuses it with any other link on the path).
base::UniqueFd OpenRegular(const std::string& path, int flags, Links links = Links::kFollow) {
  struct stat st;
  bool exists = (links == Links::kFollow ? ::stat(path.c_str(), &st)
                                         : ::lstat(path.c_str(), &st)) == 0;
  if (!exists && (errno != ENOENT || !(flags & O_CREAT))) return base::UniqueFd();
  if (exists && S_ISLNK(st.st_mode)) {
    errno = ELOOP;
    return base::UniqueFd();
  }
  if (exists && !S_ISREG(st.st_mode)) {
    errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    return base::UniqueFd();
  }
  base::UniqueFd fd = OpenFile(path, flags | O_NONBLOCK | O_CLOEXEC, links, 0666);
  if (!fd) return fd;
  if (::fstat(fd.get(), &st) != 0) return base::UniqueFd();
  if (!S_ISREG(st.st_mode)) {
    errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    return base::UniqueFd();
  }
  return fd;
}

// Opens the source for a shared read.
base::UniqueFd OpenSource(const std::string& path, Links links) {
  base::UniqueFd fd = OpenRegular(path, O_RDONLY, links);
  if (fd && ::flock(fd.get(), LOCK_SH | LOCK_NB) != 0) return base::UniqueFd();
  return fd;
}

}  // namespace

int DoCopy(const std::string& source, const std::string& destination, bool append,
           const CopyTimings& timings, Links links) {
  base::UniqueFd src = OpenSource(source, links);
  if (!src) {
    LogCopyFailure("S", errno, source, kCopySourceFailed);
    return kCopySourceFailed;
  }

  int last_error = 0;
  for (int attempt = 0; attempt < timings.lock_attempts; ++attempt) {
    base::UniqueFd dst =
        OpenRegular(destination, O_WRONLY | O_CREAT | (append ? O_APPEND : 0), links);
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
      std::this_thread::sleep_for(timings.lock_pause);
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
        LogEvent(base::StrPrintf("DoCopy ReadFile Err: %d", errno), kSeverityError, kCopyShortWrite);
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
  if (IsTemporaryPath(path)) return 0;
  base::UniqueFd fd = OpenRegular(path, O_RDONLY);
  if (!fd) return 0;
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return 0;
  return static_cast<long>(st.st_size);
}

}  // namespace config
