#include "config/ini.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>

#include "base/nocase.h"
#include "base/unique_fd.h"
#include "fs/fileio.h"
#include "fs/replacement.h"

namespace config {
namespace {

std::mutex& IniLock() {
  static std::mutex lock;
  return lock;
}

using base::StartsWithNoCase;

// Splits a file into the pieces a 256-byte line buffer would read: up to 255 characters,
// ending after the first line feed. A longer line continues as a piece of its own.
class Pieces {
 public:
  explicit Pieces(std::string_view text) : text_(text) {}
  bool Next(std::string_view& piece) {
    if (pos_ >= text_.size()) return false;
    size_t limit = std::min(text_.size() - pos_, kIniLinePiece);
    size_t nl = text_.substr(pos_, limit).find('\n');
    size_t len = nl == std::string_view::npos ? limit : nl + 1;
    piece = text_.substr(pos_, len);
    pos_ += len;
    return true;
  }
  // True when nothing but a line break is left of the line the last piece began: that
  // piece held the whole line.
  bool AtLineEnd() const {
    size_t at = text_.find_first_not_of('\r', pos_);
    return at == std::string_view::npos || text_[at] == '\n';
  }

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

std::string_view StripLineBreak(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

// An INI file is a regular file. Anything else is refused before a read: a FIFO without a
// writer (opened without O_NONBLOCK) or a device would hold the caller up for good. errno is
// EISDIR for a directory, EINVAL for the others.
bool IsRegularFile(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  if (S_ISREG(st.st_mode)) return true;
  errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
  return false;
}

// Reads the whole file; false with errno set when it cannot be opened or read.
bool ReadWholeFile(const std::string& path, std::string& out, fs::Links links) {
  base::UniqueFd fd = fs::OpenFile(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK, links);
  if (!fd || !IsRegularFile(fd.get())) return false;
  out.clear();
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    out.append(buf, static_cast<size_t>(n));
  }
}

// The move buffer: one heap block per call, smaller sizes tried when memory is short.
struct MoveBuffer {
  std::unique_ptr<char[]> data;
  size_t size = 0;
  bool Allocate() {
    for (size_t want : {size_t{32000}, size_t{16000}, size_t{2000}}) {
      data.reset(new (std::nothrow) char[want]);
      if (data) {
        size = want;
        return true;
      }
    }
    return false;
  }
};

// Copies [from, from + len) of src to the end of dst through the move buffer.
int CopyRange(int src, int dst, off_t from, off_t len, MoveBuffer& buf) {
  while (len > 0) {
    size_t chunk = static_cast<size_t>(std::min<off_t>(len, static_cast<off_t>(buf.size)));
    ssize_t n = ::pread(src, buf.data.get(), chunk, from);
    if (n < 0 && errno == EINTR) continue;
    if (n != static_cast<ssize_t>(chunk)) return kIniShortRead;
    if (!fs::WriteAll(dst, buf.data.get(), chunk)) return kIniShortWrite;
    from += static_cast<off_t>(chunk);
    len -= static_cast<off_t>(chunk);
  }
  return 0;
}

// The one edit under every write: the file becomes its bytes before offset, then insert,
// then its bytes from offset + count on. The result is built in a temporary file and renamed
// over the original, which therefore never shows a half-done edit. When create is set a
// missing file counts as empty.
int ReplaceBytes(const std::string& path, long offset, long count, std::string_view insert,
                 bool create, fs::Links links = fs::Links::kFollow) {
  if (offset < 0 || count < 0) return kIniSeekFailed;
  // A symbolic link is followed, so that it stays a link to the same, now edited, target;
  // the file keeps its permissions and, where allowed, its owner. With Links::kRefuse a link
  // fails the write instead.
  fs::FileReplacement tmp;
  if (tmp.Open(path, fs::FileReplacement::Rules::kRewrite, links) != 0) return kIniOpenFailed;

  base::UniqueFd old = fs::OpenFile(tmp.target(), O_RDONLY | O_CLOEXEC | O_NONBLOCK, links);
  struct stat st {};
  if (old) {
    if (!IsRegularFile(old.get()) || ::fstat(old.get(), &st) != 0) return kIniOpenFailed;
  } else if (!(create && errno == ENOENT)) {
    return kIniOpenFailed;
  }
  off_t size = old ? st.st_size : 0;
  if (offset > size) return kIniSeekFailed;
  if (offset + count > size) return kIniShortRead;

  MoveBuffer buf;
  if (!buf.Allocate()) return kIniNoMemory;

  int result = 0;
  if (old) result = CopyRange(old.get(), tmp.fd(), 0, offset, buf);
  if (result == 0 && !fs::WriteAll(tmp.fd(), insert.data(), insert.size())) result = kIniShortWrite;
  if (result == 0 && old)
    result = CopyRange(old.get(), tmp.fd(), offset + count, size - offset - count, buf);
  const char* step = nullptr;
  if (result == 0 && tmp.Commit(step) != 0) result = kIniShortWrite;
  return result;  // a failed rewrite leaves no temporary file (the guard removes it)
}

bool HasLineBreak(std::string_view text) {
  return text.find_first_of("\r\n") != std::string_view::npos;
}

}  // namespace

namespace {

// What ReadIniKey and ReadIniList share. A list keeps its semicolons when asked and is
// refused when its line is longer than one piece.
struct ValueForm {
  size_t capacity;
  bool list = false;
  bool semicolons = false;
};

// The reader's rules on a file's text.
int ParseValue(std::string_view text, std::string_view section, std::string_view key,
               std::string& value, const ValueForm& form) {
  int result = kIniNotFound;
  Pieces pieces(text);
  std::string_view line;
  bool in_section = false;
  while (pieces.Next(line)) {
    if (line[0] == ';') {
      if (in_section && StartsWithNoCase(line.substr(1), key)) result = kIniOnlyCommented;
      continue;
    }
    if (line[0] == '[') {
      if (in_section) break;
      in_section = StartsWithNoCase(line.substr(1), section);
      continue;
    }
    if (!in_section) continue;
    const bool cut = line.back() != '\n' && !pieces.AtLineEnd();
    line = StripLineBreak(line);
    if (!StartsWithNoCase(line, key)) continue;
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view raw = line.substr(eq + 1);
    if (raw.empty()) {
      result = kIniEmptyValue;
      break;
    }
    if (raw.size() >= form.capacity) {
      result = kIniValueTooLong;
      break;
    }
    // The value ends at the first ";" after its leading semicolons, and loses trailing
    // blanks; its first character always stays.
    size_t lead = raw.find_first_not_of(';');
    bool comment = false;
    if (lead != std::string_view::npos && !form.semicolons) {
      size_t cut_at = raw.find(';', lead);
      comment = cut_at != std::string_view::npos;
      if (comment) raw = raw.substr(0, cut_at);
    }
    // A list whose line goes on past the piece lost entries, unless a comment began first.
    if (form.list && cut && !comment) {
      result = kIniValueTooLong;
      break;
    }
    while (raw.size() > 1 && (raw.back() == ' ' || raw.back() == '\t')) raw.remove_suffix(1);
    value.assign(raw);
    result = kIniFound;
    break;
  }
  return result;
}

int ReadValue(const std::string& path, std::string_view section, std::string_view key,
              std::string& value, const ValueForm& form, fs::Links links = fs::Links::kFollow) {
  std::lock_guard<std::mutex> hold(IniLock());
  std::string text;
  if (!ReadWholeFile(path, text, links)) return kIniNotFound;
  return ParseValue(text, section, key, value, form);
}

std::string KeyLine(std::string_view key, std::string_view value) {
  return std::string(key) + "=" + std::string(value) + "\r\n";
}

// Whether the reader, given a section that holds just the key line written for key and
// value, finds that key with exactly that value (the length of a line aside).
bool ParsesBack(std::string_view key, std::string_view value, size_t capacity) {
  std::string got;
  return ParseValue("[s]\r\n" + KeyLine(key, value), "s", key, got, ValueForm{capacity}) ==
             kIniFound &&
         got == value;
}

// A key the reader finds again as this key. An empty key would match every key line.
bool KeyReadsBack(std::string_view key) { return !key.empty() && ParsesBack(key, "x", SIZE_MAX); }

}  // namespace

bool IniReadsBack(std::string_view key, std::string_view value, size_t capacity) {
  return !key.empty() && KeyLine(key, value).size() <= kIniLinePiece &&
         ParsesBack(key, value, capacity);
}

int ReadIniKey(const std::string& path, std::string_view section, std::string_view key,
               std::string& value, std::string_view def, size_t capacity, fs::Links links) {
  int result = ReadValue(path, section, key, value, ValueForm{capacity}, links);
  if (result != kIniFound) {
    if (def.size() >= capacity) return kIniDefaultTooLong;
    value.assign(def);
  }
  return result;
}

int ReadIniList(const std::string& path, std::string_view section, std::string_view key,
                std::string& value, bool semicolons) {
  int result = ReadValue(path, section, key, value, ValueForm{kIniLinePiece + 1, true, semicolons});
  if (result != kIniFound) value.clear();
  return result;
}

int WriteIniKey(const std::string& path, std::string_view section, std::string_view key,
                std::string_view value, fs::Links links) {
  // A line break inside a name or value would write a line of its own.
  if (HasLineBreak(section) || HasLineBreak(key) || HasLineBreak(value)) return kIniLineTooLong;
  std::lock_guard<std::mutex> hold(IniLock());

  std::string text;
  bool exists = ReadWholeFile(path, text, links);
  if (!exists && errno != ENOENT) return kIniOpenFailed;

  long offset = 0;
  long matched = 0;
  bool section_found = false;
  Pieces pieces(text);
  std::string_view line;
  while (pieces.Next(line)) {
    if (line[0] == '[') {
      if (section_found) break;
      section_found = StartsWithNoCase(line.substr(1), section);
    } else if (section_found && StartsWithNoCase(line, key)) {
      matched = static_cast<long>(line.size());
      break;
    }
    offset += static_cast<long>(line.size());
  }

  // Appended piece by piece: a chain of operator+ starting from a literal makes GCC 12 at -O3
  // warn falsely (-Wrestrict) inside std::string.
  std::string insert;
  if (!section_found) {
    insert += '[';
    insert += section;
    insert += "]\r\n";
  }
  insert += KeyLine(key, value);
  if (insert.size() > kIniLinePiece) return kIniLineTooLong;
  // Checked once the line is known to fit in one piece, as the reader would read it.
  if (!KeyReadsBack(key)) return kIniKeyRefused;
  // Text added at the end of a file whose last line has no line break starts a line of its own.
  if (matched == 0 && offset == static_cast<long>(text.size()) && !text.empty() &&
      text.back() != '\n')
    insert.insert(0, "\r\n");
  return ReplaceBytes(path, offset, matched, insert, !exists, links);
}

int DeleteFileBytes(const std::string& path, long offset, long count) {
  std::lock_guard<std::mutex> hold(IniLock());
  return ReplaceBytes(path, offset, count, {}, false);
}

int InsertFileBytes(const std::string& path, std::string_view bytes, long offset) {
  std::lock_guard<std::mutex> hold(IniLock());
  return ReplaceBytes(path, offset, 0, bytes, false);
}

}  // namespace config
