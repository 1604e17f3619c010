#pragma once
// The one logging call. Each event becomes one line on the main window's activity list and,
// when a log file is switched on, one line appended to the log file (opened and closed per
// line, archived to a single ".arc" generation past 120000 bytes).
#include <ctime>
#include <string>
#include <string_view>

namespace config {

inline constexpr int kSeverityInfo = 0;
inline constexpr int kSeverityError = 99;

enum class LogKind { kInfo, kError };

inline constexpr long kLogArchiveSize = 120000;
inline constexpr size_t kLogLineMax = 255;

// Log modes: the in-memory value of the setting logfile.
inline constexpr int kLogOff = 0;
inline constexpr int kLogAppend = 1;
inline constexpr int kLogCreate = 2;

// Logs text; a severity of 0 is information, anything else an error.
void LogEvent(std::string_view text, int severity, int code);
__attribute__((format(printf, 3, 4))) void LogEventF(int severity, int code, const char* fmt,
                                                     ...);

// Writes one line with its stamp to the list and the file. Only LogEvent calls it.
void WriteLog(const std::string& stamp, LogKind kind, std::string_view text, int code);

// Where and whether the file is written; set by the settings loader and the Connect dialog.
void SetLogFile(const std::string& path, int mode);
void SetLogMode(int mode);
int LogMode();
std::string LogPath();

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
