#include "config/log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <vector>

#include "base/strprintf.h"
#include "base/unique_fd.h"
#include "config/fs_log.h"
#include "config/startup.h"
#include "fs/filecopy.h"
#include "fs/fileio.h"
#include "ui/window.h"

namespace config {
namespace {

// Kept as raw parts, since list and file format them differently and a held event is formatted
// only when written.
struct Event {
  std::string stamp;
  LogKind kind;
  std::string text;
  int code;
};

// The file part: path and mode, and the lock that serialises size query, archive and append.
struct LogFileState {
  std::mutex lock;
  std::string path;
  int mode = kLogOff;
  bool holding = false;      // file lines are kept back (HoldFileLines)
  std::vector<Event> held;
};

LogFileState& FileState() {
  static LogFileState state;
  return state;
}

struct LastLine {
  std::mutex lock;
  LoggedLine line;
};

LastLine& Last() {
  static LastLine last;
  return last;
}

// Set while this thread copies the log to its archive. DoCopy reports its failures through
// LogEvent; those events are collected here and written after the copy, so that an archive
// attempt never starts another one and never re-enters the file lock.
thread_local std::vector<Event>* t_archive_events = nullptr;

// Only the text is cut, so the closing "]\n" of a file line survives.
std::string Fit(const std::string& prefix, std::string_view text, const char* suffix,
                size_t suffix_len) {
  // A file line with a 20-character stamp and a 5-digit code has a prefix of 35, leaving 255 - 35
  // - 2 = 218 for text. Comparing first keeps the unsigned subtraction from wrapping.
  size_t room = kLogLineMax > prefix.size() + suffix_len ? kLogLineMax - prefix.size() - suffix_len : 0;
  std::string line = prefix;
  line.append(text.substr(0, room));
  line.append(suffix, suffix_len);
  return line;
}

// Appends one file line; with the state's lock held.
void AppendFileLine(LogFileState& st, const Event& e) {
  base::UniqueFd fd(::open(st.path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
  if (!fd) {
    int err = errno;
    st.mode = kLogOff;
    std::string line =
        base::StrPrintf("INFO:[%-20s][%5d][%s]\n", e.stamp.c_str(), err, "Couldn't open log file");
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
    return;
  }
  std::string line = FormatFileLine(e.stamp, e.kind, e.text, e.code);
  line.back() = '\r';
  line.push_back('\n');
  // One write per line, so lines of other processes appending to the file stay whole.
  fs::WriteAll(fd.get(), line.data(), line.size());
}

void AddToList(const Event& e) {
  ui::Window* window = ui::MainWindow();
  if (window && Startup().debug_level.load() != 0)
    window->AddListLine(FormatListLine(e.stamp, e.kind, e.text, e.code));
}

}  // namespace

std::string LogStamp(const std::tm& t) {
  // tm_year counts from 1900: 125 prints as 25. The result, as in "XM 03/05/25 09:07:02", has the
  // 20 characters the line formats reserve.
  return base::StrPrintf("XM %2.2d/%2.2d/%2.2d %2.2d:%2.2d:%2.2d", t.tm_mon + 1, t.tm_mday,
                         t.tm_year + 1900 - 2000, t.tm_hour, t.tm_min, t.tm_sec);
}

std::string FormatListLine(const std::string& stamp, LogKind kind, std::string_view text,
                           int code) {
  // Both prefixes are six characters wide; WithoutStamp relies on that.
  const char* fmt = kind == LogKind::kInfo ? "INFO: %-20s %5d " : "ERR:  %-20s %5d ";
  return Fit(base::StrPrintf(fmt, stamp.c_str(), code), text, "", 0);
}

std::string FormatFileLine(const std::string& stamp, LogKind kind, std::string_view text,
                           int code) {
  const char* fmt = kind == LogKind::kInfo ? "INFO:[%-20s][%5d][" : "ERR: [%-20s][%5d][";
  return Fit(base::StrPrintf(fmt, stamp.c_str(), code), text, "]\n", 2);
}

std::string ArchivePath(const std::string& log_path) {
  size_t name = log_path.rfind('/');
  name = name == std::string::npos ? 0 : name + 1;
  // Searching from the file name on spares dots in directories: "/a.d/my.log.txt" gives
  // "/a.d/my.arc". Without a dot the whole path is kept.
  size_t dot = log_path.find('.', name);
  return log_path.substr(0, dot) + ".arc";
}

void SetLogFile(const std::string& path, int mode) {
  LogFileState& st = FileState();
  std::lock_guard<std::mutex> hold(st.lock);
  st.path = path;
  st.mode = mode;
}

void SetLogMode(int mode) {
  LogFileState& st = FileState();
  std::lock_guard<std::mutex> hold(st.lock);
  st.mode = mode;
}

int LogMode() {
  LogFileState& st = FileState();
  std::lock_guard<std::mutex> hold(st.lock);
  return st.mode;
}

std::string LogPath() {
  LogFileState& st = FileState();
  std::lock_guard<std::mutex> hold(st.lock);
  return st.path;
}

void WriteLog(const std::string& stamp, LogKind kind, std::string_view text, int code) {
  Event event{stamp, kind, std::string(text), code};
  if (t_archive_events) {
    t_archive_events->push_back(std::move(event));
    return;
  }
  // The list first, and never under the file lock: the window may be busy logging itself.
  AddToList(event);

  std::vector<Event> archive_events;
  {
    LogFileState& st = FileState();
    std::lock_guard<std::mutex> hold(st.lock);
    if (st.mode == kLogOff) return;
    if (fs::FileSize(st.path) > kLogArchiveSize) {
      t_archive_events = &archive_events;
      int copied = DoCopy(st.path, ArchivePath(st.path), false);
      t_archive_events = nullptr;
      if (copied == 0) ::unlink(st.path.c_str());
    }
    for (const Event& e : archive_events)
      if (st.mode != kLogOff) AppendFileLine(st, e);
    if (st.holding)
      st.held.push_back(event);
    else if (st.mode != kLogOff)
      AppendFileLine(st, event);
  }
  for (const Event& e : archive_events) AddToList(e);
}

void HoldFileLines() {
  LogFileState& st = FileState();
  std::lock_guard<std::mutex> hold(st.lock);
  st.holding = true;
}

// Held lines go out in order of arrival with their original stamps; they are forgotten in either
// case.
void ReleaseFileLines(bool write) {
  LogFileState& st = FileState();
  std::lock_guard<std::mutex> hold(st.lock);
  st.holding = false;
  if (write)
    for (const Event& e : st.held)
      if (st.mode != kLogOff) AppendFileLine(st, e);
  st.held.clear();
}

std::string WithoutStamp(std::string_view list_line) {
  // "INFO: " or "ERR:  ", then the stamp padded to 20 characters (FormatListLine).
  constexpr size_t kStampAt = 6, kStampEnd = 26;
  // The length test comes first, so that cutting at 26 stays in range; other lines come back
  // unchanged.
  if (list_line.size() < kStampEnd ||
      (list_line.substr(0, kStampAt) != "INFO: " && list_line.substr(0, kStampAt) != "ERR:  "))
    return std::string(list_line);
  return std::string(list_line.substr(0, kStampAt)) + std::string(list_line.substr(kStampEnd));
}

LoggedLine LastLogged() {
  LastLine& last = Last();
  std::lock_guard<std::mutex> hold(last.lock);
  return last.line;
}

void LogEvent(std::string_view text, Severity severity, int code) {
  {
    LastLine& last = Last();
    std::lock_guard<std::mutex> hold(last.lock);
    last.line = {severity == Severity::kInfo ? LogKind::kInfo : LogKind::kError,
                 std::string(text)};
  }
  std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  WriteLog(LogStamp(local), severity == Severity::kInfo ? LogKind::kInfo : LogKind::kError, text,
           code);
}

namespace {

void LogFormatted(Severity severity, int code, const char* fmt, va_list ap) {
  LogEvent(base::VStrPrintf(fmt, ap), severity, code);
}

}  // namespace

void LogEventF(Severity severity, int code, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  LogFormatted(severity, code, fmt, ap);
  va_end(ap);
}

void LogInfo(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  LogFormatted(Severity::kInfo, 0, fmt, ap);
  va_end(ap);
}

void LogError(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  LogFormatted(Severity::kError, 0, fmt, ap);
  va_end(ap);
}

void LogVerbose(const char* fmt, ...) {
  if (!Verbose()) return;  // not even formatted
  va_list ap;
  va_start(ap, fmt);
  LogFormatted(Severity::kInfo, 0, fmt, ap);
  va_end(ap);
}

// Level 1 fills the list but leaves out the detail lines.
bool Verbose() { return Startup().debug_level.load() == 2; }

}  // namespace config
