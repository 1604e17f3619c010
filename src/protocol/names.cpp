#include "protocol/names.h"

#include <dirent.h>
#include <sys/stat.h>

#include "base/nocase.h"
#include "config/settings.h"
#include "fs/fsname.h"

namespace protocol {
namespace {

bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// The one entry of dir whose name equals name without regard to case; empty when there is
// none or more than one (then the name stays as written).
std::string UniqueCaseMatch(const std::string& dir, const std::string& name) {
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return {};
  std::string found;
  int matches = 0;
  while (dirent* e = ::readdir(d)) {
    if (base::EqualsNoCase(e->d_name, name)) {
      found = e->d_name;
      ++matches;
    }
  }
  ::closedir(d);
  return matches == 1 ? found : std::string();
}

}  // namespace

bool EndsInSeparator(std::string_view text) {
  return !text.empty() && (text.back() == '/' || text.back() == '\\');
}

std::string LinuxPath(std::string_view name) {
  std::string path = fs::FsName(name);
  if (path.empty() || Exists(path)) return path;
  // Walk the components; the first one that is missing is looked up without regard to case.
  std::string out;
  size_t pos = 0;
  if (path[0] == '/') {
    out = "/";
    pos = 1;
  }
  while (pos <= path.size()) {
    size_t end = path.find('/', pos);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(pos, end - pos);
    if (!part.empty() && part != "." && part != "..") {
      std::string candidate = out + part;
      if (!Exists(candidate)) {
        std::string match = UniqueCaseMatch(out, part);
        if (!match.empty()) part = match;
      }
    }
    out += part;
    if (end < path.size()) out += '/';
    pos = end + 1;
  }
  return out;
}

DirBase BaseOf(std::string_view d, const config::Settings& settings) {
  if (!d.empty() && d[0] == '*' && !settings.landir.empty()) return DirBase::kLan;
  if (!d.empty() && d[0] == '+') return DirBase::kRoot;
  // Also "*" without landir: workdir then holds a name with "*", which no file has.
  return DirBase::kWorkdir;
}

std::string DirectoryOf(std::string_view d, const config::Settings& settings) {
  switch (BaseOf(d, settings)) {
    case DirBase::kLan:
      return settings.landir + std::string(d.substr(1));
    case DirBase::kRoot: {
      // Absolute from the root whichever way it is written ("+data", "+\data", "+C:\data"):
      // a path without a leading separator would otherwise name a place under the process's
      // own directory.
      const std::string rest(d.substr(1));
      const std::string mapped = fs::FsName(rest);
      return !mapped.empty() && mapped[0] == '/' ? rest : "/" + rest;
    }
    case DirBase::kWorkdir:
      break;
  }
  return settings.workdir + std::string(d);
}

std::string ResolvePath(std::string_view d, std::string_view name,
                        const config::Settings& settings) {
  return LinuxPath(DirectoryOf(d, settings) + std::string(name));
}

std::string WrittenPath(std::string_view d, std::string_view name,
                        const config::Settings& settings) {
  return fs::FsName(DirectoryOf(d, settings) + std::string(name));
}

}  // namespace protocol
