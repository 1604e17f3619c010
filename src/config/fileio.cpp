#include "config/fileio.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <random>

namespace config {

base::UniqueFd CreateBeside(const std::string& target, const char* tag, std::string& path) {
  size_t slash = target.rfind('/');
  std::string dir = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  static thread_local std::mt19937 rng{std::random_device{}()};
  for (int attempt = 0; attempt < 100; ++attempt) {
    path = dir + "." + name + "." + tag + std::to_string(rng() % 1000000);
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return base::UniqueFd(fd);
  }
  return base::UniqueFd();
}

}  // namespace config
