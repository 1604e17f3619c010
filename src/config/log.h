#pragma once
// The one logging call. Each event becomes one line on the main window's activity list and,
// when a log file is switched on, one line appended to the log file (opened and closed per
// line, archived to a single ".arc" generation past 120000 bytes).
#include <ctime>
#include <string>
#include <string_view>

namespace config {

// The severity of an event: information or an error line; the number is the one the
// system's callers have always used.
enum class Severity : int { kInfo = 0, kError = 99 };
inline constexpr Severity kSeverityInfo = Severity::kInfo;
inline constexpr Severity kSeverityError = Severity::kError;

enum class LogKind { kInfo, kError };

inline constexpr long kLogArchiveSize = 120000;
inline constexpr size_t kLogLineMax = 255;

// Log modes: the in-memory value of the setting logfile.
inline constexpr int kLogOff = 0;
inline constexpr int kLogAppend = 1;
inline constexpr int kLogCreate = 2;

void LogEvent(std::string_view text, Severity severity, int code);
__attribute__((format(printf, 3, 4))) void LogEventF(Severity severity, int code,
                                                     const char* fmt, ...);
// The common lines, with code 0: information, an error, and a detail line that is only
// formatted and logged at the verbose debug level.
__attribute__((format(printf, 1, 2))) void LogInfo(const char* fmt, ...);
__attribute__((format(printf, 1, 2))) void LogError(const char* fmt, ...);
__attribute__((format(printf, 1, 2))) void LogVerbose(const char* fmt, ...);
// True at the verbose debug level (switch -V or the Debug box).
bool Verbose();

// The last line logged, from any thread: what a line that ended by itself says of why.
struct LoggedLine {
  LogKind kind = LogKind::kInfo;
  std::string text;
};
LoggedLine LastLogged();

// Writes one line with its stamp to the list and the file. Only LogEvent calls it.
void WriteLog(const std::string& stamp, LogKind kind, std::string_view text, int code);

// Where and whether the file is written; set by the settings loader and the Connect dialog.
void SetLogFile(const std::string& path, int mode);
void SetLogMode(int mode);
int LogMode();
std::string LogPath();

// Keeps the lines meant for the log file back from now on (the list still gets them), until
// ReleaseFileLines writes them after all or drops them: a headless line that retries a
// failed start holds a try back while it repeats the one before.
void HoldFileLines();
void ReleaseFileLines(bool write);

// A list line without its time stamp, for comparing the lines of two tries.
std::string WithoutStamp(std::string_view list_line);

// The pieces of a line, exposed for the settings loader and for tests.
std::string LogStamp(const std::tm& local);
std::string FormatListLine(const std::string& stamp, LogKind kind, std::string_view text,
                           int code);
// The file line as formatted, ending in "\n"; on disk that ends in CR LF.
std::string FormatFileLine(const std::string& stamp, LogKind kind, std::string_view text,
                           int code);
// The log path cut before the first "." of its file name, plus ".arc".
std::string ArchivePath(const std::string& log_path);

}  // namespace config
