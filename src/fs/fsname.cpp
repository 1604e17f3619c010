#include "fs/fsname.h"

#include <cctype>

namespace fs {

std::string FsName(std::string_view name) {
  if (name.size() >= 3 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':' &&
      (name[2] == '\\' || name[2] == '/'))
    name.remove_prefix(2);
  std::string out(name);
  for (char& c : out)
    if (c == '\\') c = '/';
  return out;
}

std::string DirSetting(std::string_view value) {
  std::string dir = FsName(value);
  if (!dir.empty() && dir.back() != '/') dir += '/';
  return dir;
}

}  // namespace fs
