/*
 * Gives a test a tmpfs of a chosen size in a fresh directory and can fill it, leaving some room if
 * asked; it also wraps a command line so that the program runs under a file size limit.
 */
#include "support/small_disk.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace testing_support {

SmallDisk::SmallDisk(size_t bytes) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/dockrun-disk.XXXXXX";
  if (!::mkdtemp(pattern.data())) return;
  // An empty path_ tells the destructor that no directory was made. If only the mount fails, the
  // directory stays usable but without the size limit.
  path_ = pattern + "/";
  std::string options = "size=" + std::to_string(bytes) + ",mode=0777";
  mounted_ = ::mount("tmpfs", pattern.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
}

SmallDisk::~SmallDisk() {
  if (path_.empty()) return;
  std::string dir = path_.substr(0, path_.size() - 1);
  // Must precede remove_all, as a mount point cannot be removed.
  if (mounted_) ::umount2(dir.c_str(), MNT_DETACH);
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}

void SmallDisk::Fill(const std::string& name, size_t keep) {
  int fd = ::open((path_ + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  // tmpfs counts whole pages: fill page by page, then byte by byte up to the end.
  std::string page(4096, 'F');
  while (::write(fd, page.data(), page.size()) == static_cast<ssize_t>(page.size())) {
  }
  while (::write(fd, "F", 1) == 1) {
  }
  if (keep > 0) {
    off_t end = ::lseek(fd, 0, SEEK_END);
    // Free whole pages again, so that keep bytes can be written by others.
    off_t pages = static_cast<off_t>((keep + 4095) / 4096) * 4096;
    (void)::ftruncate(fd, end > pages ? end - pages : 0);
  }
  ::close(fd);
}

std::vector<std::string> FileSizeLimited(const std::vector<std::string>& argv, long limit_kib) {
  // bash takes the limit as $0 and the command as "$@". The ignored signal stays ignored across
  // exec, so a write past the limit fails with EFBIG instead of ending the program.
  std::vector<std::string> wrapped = {"/bin/bash", "-c", "trap '' XFSZ; ulimit -f \"$0\"; exec \"$@\"",
                                      std::to_string(limit_kib)};
  wrapped.insert(wrapped.end(), argv.begin(), argv.end());
  return wrapped;
}

}  // namespace testing_support
