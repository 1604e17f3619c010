#include "protocol/dir_list.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <vector>

#include "base/strprintf.h"
#include "base/unique_fd.h"
#include "config/log.h"
#include "config/settings.h"
#include "config/startup.h"
#include "fs/fileio.h"
#include "fs/replacement.h"
#include "protocol/handlers.h"
#include "protocol/names.h"

namespace protocol {
namespace {

constexpr size_t kPathShownMax = 100;
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// A plain directory is not listed; one that is read-only or hidden (its name starts with a
// dot) is listed like a file, as directories with further attributes always were.
bool Listed(const std::string& name, const struct stat& st) {
  if (name == "." || name == "..") return false;
  if (!S_ISDIR(st.st_mode)) return true;
  return (st.st_mode & S_IWUSR) == 0 || name[0] == '.';
}

std::string ListedDirectory(const std::string& d, const config::Settings& s) {
  return LinuxPath(DirectoryOf(d, s));
}

// The listed directory opened for reading, or nullptr.
DIR* OpenListed(const LocalFile& dir) {
  if (dir.path.empty()) return nullptr;
  if (dir.links == fs::Links::kFollow) return ::opendir(dir.path.c_str());
  base::UniqueFd fd = fs::OpenFile(dir.path, O_RDONLY | O_DIRECTORY | O_CLOEXEC, dir.links);
  DIR* d = fd ? ::fdopendir(fd.get()) : nullptr;
  if (d) (void)fd.release();  // the stream owns it now
  return d;
}

}  // namespace

std::string DirListLine(long size, long mtime, const std::string& name) {
  std::time_t t = static_cast<std::time_t>(mtime);
  std::tm local{};
  ::localtime_r(&t, &local);
  return base::StrPrintf("-rwxrwxrwx  1  dnh       dnh %8.ld %s %2.2d %2.2d:%2.2d %s\n", size,
                         kMonths[local.tm_mon], local.tm_mday, local.tm_hour, local.tm_min,
                         name.c_str());
}

namespace {

struct ListedEntry {
  std::string name;
  std::string line;
  bool own = false;  // the listing file's own line
};

// The lines of the directory d. The file that becomes the listing (own, a temporary file
// beside its target, or the target itself when written in place) is listed under the
// target's name as an empty file made now, as the terminals expect of a listing written into
// the directory it lists; an earlier file of that name is not listed beside it. Other
// temporary files are content on its way to a file, not files of their own.
std::vector<ListedEntry> ReadListed(DIR* d, const struct stat& own, const std::string& own_name) {
  std::vector<ListedEntry> entries;
  bool own_seen = false;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    struct stat st;
    // Follow links, so a link to a directory counts as one; a broken link is still listed.
    if (::fstatat(::dirfd(d), e->d_name, &st, 0) != 0 &&
        ::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
      continue;
    const bool temporary = fs::IsTemporaryName(name);
    if ((temporary || name == own_name) && st.st_dev == own.st_dev && st.st_ino == own.st_ino) {
      entries.push_back({own_name, DirListLine(0, static_cast<long>(::time(nullptr)), own_name), true});
      own_seen = true;
      continue;
    }
    if (temporary || !Listed(name, st)) continue;
    long size = S_ISDIR(st.st_mode) ? 0 : static_cast<long>(st.st_size);
    entries.push_back({name, DirListLine(size, static_cast<long>(st.st_mtime), name)});
  }
  if (own_seen)
    std::erase_if(entries, [&own_name](const ListedEntry& e) { return !e.own && e.name == own_name; });
  return entries;
}

}  // namespace

int WriteDirList(const DirListing& listing, std::string& text) {
  const std::string& list_path = listing.shown;
  // Written beside its target and renamed: a listing that fails keeps the earlier file. A
  // FIFO, device or directory of that name is refused without being opened.
  fs::FileReplacement out;
  if (out.Open(listing.file.path, fs::FileReplacement::Rules::kPlainOpen,
               listing.file.links, listing.file.exec) != 0) {
    text = base::StrPrintf("1OPEN ERROR {List} [%s] ", list_path.c_str());
    return -1;
  }
  struct stat own {};
  (void)::fstat(out.fd(), &own);
  const std::string& target = out.target();
  const size_t slash = target.rfind('/');
  const std::string own_name = slash == std::string::npos ? target : target.substr(slash + 1);

  std::string lines;
  int count = 0;
  if (DIR* d = OpenListed(listing.directory)) {
    for (const ListedEntry& e : ReadListed(d, own, own_name)) {
      lines += e.line;
      ++count;
    }
    ::closedir(d);
  }
  int err = 0;
  const char* step = "write";
  if (!fs::WriteAll(out.fd(), lines.data(), lines.size()))
    err = errno;
  else if (::ftruncate(out.fd(), static_cast<off_t>(lines.size())) != 0)  // written in place
    err = errno, step = "ftruncate";
  else
    err = out.Commit(step);
  if (err != 0) {
    out.Discard(true);
    config::LogError("WRITE ERROR {List} [%s] %s: %s", listing.file.path.c_str(), step,
                     std::strerror(err));
    text = base::StrPrintf("1WRITE ERROR {List} [%s] ", list_path.c_str());
    return -1;
  }
  text = list_path.size() <= kPathShownMax
             ? base::StrPrintf("0%s COUNT %d", list_path.c_str(), count)
             : base::StrPrintf("0ftpdir COUNT %d", count);
  return 0;
}

void HandleDir(Call& call) {
  std::string path = ResolvePath(call.current_dir, call.fields[1], call.settings);
  std::string written = WrittenPath(call.current_dir, call.fields[1], call.settings);
  int line = config::Startup().line_number;
  if (line != 0) {
    path += base::StrPrintf("ZDIR%d", line);
    written += base::StrPrintf("ZDIR%d", line);
  }
  std::string text;
  DirListing listing;
  // A listing file the check refuses fails as one that cannot be created; a listed directory
  // it refuses lists nothing, as one that is not there.
  if (!Permit(call, call.fields[0], path, &listing.file)) {
    text = base::StrPrintf("1OPEN ERROR {List} [%s] ", written.c_str());
  } else {
    listing.shown = path;
    std::string dir = ListedDirectory(call.current_dir, call.settings);
    if (!Permit(call, call.fields[0], dir.empty() ? "." : dir, &listing.directory))
      listing.directory.path.clear();
    WriteDirList(listing, text);
  }
  call.reply.lead = kStx;
  call.reply.body = text.substr(0, kReplyMax);
}

}  // namespace protocol
