#include "fs/filecopy.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

#include "base/unique_fd.h"
#include "fs/fileio.h"
#include "fs/replacement.h"

namespace fs {
namespace {

// The chunk size is not visible to anyone; a large one keeps big copies cheap.
constexpr size_t kChunk = 64 * 1024;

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

// Copies what is left of src to dst. 0, or kCopyShortWrite when a read or a write failed (a
// read error would otherwise end the copy early and report it complete); a read error is
// noted in *failure.
int CopyChunks(int src, int dst, CopyFailure* failure) {
  std::vector<char> buf(kChunk);
  for (;;) {
    ssize_t n = ::read(src, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      failure->step = CopyFailure::Step::kRead;
      failure->error = errno;
      return kCopyShortWrite;
    }
    if (n == 0) return 0;
    if (!WriteAll(dst, buf.data(), static_cast<size_t>(n))) return kCopyShortWrite;
  }
}

// Takes the exclusive lock on fd. 0, or the errno (EWOULDBLOCK while another holder has it).
int LockExclusive(int fd) { return ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : errno; }

// An attempt's result while another holder has the destination: wait and try again.
constexpr int kRetry = 1;

// Append: the destination is extended in place, and a copy that stops short cuts it back to
// its earlier length (a file it created is removed again), so a failure adds nothing.
int AppendOnce(int src, const std::string& destination, Links links, ExecBits exec,
               int& last_error, CopyFailure* failure) {
  struct stat before;
  const bool existed = (links == Links::kFollow ? ::stat(destination.c_str(), &before)
                                                : ::lstat(destination.c_str(), &before)) == 0;
  base::UniqueFd dst = OpenRegular(destination, O_WRONLY | O_CREAT | O_APPEND, links);
  if (!dst) {
    last_error = errno;
    return kCopyTargetFailed;
  }
  if ((last_error = LockExclusive(dst.get())) != 0)
    return last_error == EWOULDBLOCK ? kRetry : kCopyTargetFailed;
  struct stat st;
  if (::fstat(dst.get(), &st) != 0) {
    last_error = errno;
    return kCopyTargetFailed;
  }
  if (exec == ExecBits::kDrop && (last_error = DropExecBits(dst.get(), st)) != 0)
    return kCopyTargetFailed;
  int rc = CopyChunks(src, dst.get(), failure);
  if (rc != 0) {
    const bool created = !existed && st.st_size == 0;
    if (!created || RemoveFile(destination, links) != 0) (void)::ftruncate(dst.get(), st.st_size);
  }
  return rc;
}

// Replace: while the existing destination is locked, the copy is written to a file beside it
// that takes its name once complete, so a failed copy leaves the earlier file whole.
int ReplaceOnce(int src, const std::string& destination, Links links, ExecBits exec,
                int& last_error, CopyFailure* failure) {
  // The lock is held on the file that is to be replaced, where other holders look for it. A
  // copy onto the source itself waits here for its own shared lock, and gives up.
  base::UniqueFd held = OpenRegular(destination, O_WRONLY, links);
  if (!held && errno != ENOENT) {
    last_error = errno;
    return kCopyTargetFailed;
  }
  if (held && (last_error = LockExclusive(held.get())) != 0)
    return last_error == EWOULDBLOCK ? kRetry : kCopyTargetFailed;
  FileReplacement out;
  if (int err = out.Open(destination, FileReplacement::Rules::kPlainOpen, links, exec);
      err != 0) {
    last_error = err;
    return kCopyTargetFailed;
  }
  int rc = CopyChunks(src, out.fd(), failure);
  const char* step = nullptr;
  // Written in place (a directory that takes no new file), an older, longer content is cut.
  if (rc == 0 && (::ftruncate(out.fd(), ::lseek(out.fd(), 0, SEEK_CUR)) != 0 ||
                  out.Commit(step) != 0))
    rc = kCopyShortWrite;
  if (rc != 0) out.Discard(true);
  return rc;
}

}  // namespace

int DoCopy(const std::string& source, const std::string& destination, bool append,
           CopyFailure* failure, const CopyTimings& timings, Links links, ExecBits exec) {
  *failure = CopyFailure();
  base::UniqueFd src = OpenSource(source, links);
  if (!src) {
    *failure = {CopyFailure::Step::kOpenSource, errno, source};
    return kCopySourceFailed;
  }

  int last_error = 0;
  for (int attempt = 0; attempt < timings.lock_attempts; ++attempt) {
    int rc = append ? AppendOnce(src.get(), destination, links, exec, last_error, failure)
                    : ReplaceOnce(src.get(), destination, links, exec, last_error, failure);
    if (rc != kRetry && rc != kCopyTargetFailed) return rc;
    if (rc == kCopyTargetFailed) break;
    std::this_thread::sleep_for(timings.lock_pause);
  }
  if (last_error == EWOULDBLOCK) return kCopyTargetLocked;
  *failure = {CopyFailure::Step::kOpenTarget, last_error, destination};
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

}  // namespace fs
