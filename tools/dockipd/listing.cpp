#include "dockipd/listing.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "base/strprintf.h"
#include "base/unique_fd.h"
#include "base/write_all.h"
#include "dockipd/reply.h"
#include "dockipd/tree.h"

namespace dockipd {
namespace {

// The month in English whatever the locale, as the terminal software parses it.
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

struct Entry {
  std::string name;
  long size;
  std::tm when;
};

}  // namespace

std::string ListingLine(long size, const std::tm& when, const std::string& name) {
  const int month = when.tm_mon >= 0 && when.tm_mon < 12 ? when.tm_mon : 0;
  return base::StrPrintf("-rwxrwxrwx  1  dnh       dnh %8.ld %s %2.2d %2.2d:%2.2d %s\n", size,
                         kMonths[month], when.tm_mday, when.tm_hour, when.tm_min, name.c_str());
}

int WriteListing(int dir, const std::string& name) {
  std::vector<std::string> names;
  if (!ReadDirectory(dir, &names)) return kCannotWrite;
  std::vector<Entry> entries;
  for (const std::string& entry : names) {
    if (entry.compare(0, sizeof kOwnFilePrefix - 1, kOwnFilePrefix) == 0) continue;
    struct stat st;
    // Not followed: a symlink's target may lie anywhere, and is no file of this directory.
    if (::fstatat(dir, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
      continue;
    std::tm when{};
    const time_t mtime = st.st_mtime;
    ::localtime_r(&mtime, &when);
    entries.push_back({entry, static_cast<long>(st.st_size), when});
  }
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.name < b.name; });
  std::string text;
  for (const Entry& e : entries) text += ListingLine(e.size, e.when, e.name);

  // O_NOFOLLOW: a symlink planted under the listing's name is refused, never written through.
  base::UniqueFd out(
      ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!out) return kCannotWrite;
  if (base::WriteAll(out.get(), text.data(), text.size()) != text.size()) return kCannotWrite;
  return kOk;
}

}  // namespace dockipd
