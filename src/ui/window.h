#pragma once
// The window layer: the one narrow interface through which every subsystem reaches the main
// window. Two front ends implement it, the headless console and the desktop window. Every call
// returns only when the front end has applied it, so a worker may rely on what it just set.
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace ui {

// Controls of the main window, by id.
inline constexpr int kMessageLine = 200;
inline constexpr int kComportLabel = 201;
inline constexpr int kBaudLabel = 202;
inline constexpr int kConnectLabel = 203;
inline constexpr int kStatusBox = 204;
inline constexpr int kRemoteLine = 205;
inline constexpr int kCallBox = 207;
inline constexpr int kDebugBox = 447;
inline constexpr int kDatabinBox = 448;
inline constexpr int kLogFileBox = 449;
inline constexpr int kActivityList = 501;

// Commands a worker posts to the main window.
inline constexpr int kEndCommand = 505;
inline constexpr int kRestartCommand = 506;

// What the progress strip under the status area shows.
struct ProgressStrip {
  bool shown = false;
  bool remote = false;  // a server transfer: drawn blue, else green
  int style = 0;        // 0 a drawn bar, 1 a row of "=" characters
  long done = 0;
  long total = 0;
};

class Window {
 public:
  virtual ~Window() = default;

  virtual void SetText(int id, const std::string& text) = 0;
  virtual std::string Text(int id) const = 0;
  virtual void SetCheck(int id, bool on) = 0;
  virtual bool Checked(int id) const = 0;
  virtual void SetCaption(const std::string& caption) = 0;
  virtual std::string Caption() const = 0;

  // The activity list: the line is added at the end and selected; at 1000 entries the oldest
  // goes first. The list owns the line count.
  virtual void AddListLine(const std::string& line) = 0;
  virtual void ClearList() = 0;
  virtual int ListCount() const = 0;
  virtual std::vector<std::string> ListLines() const = 0;

  virtual void SetProgress(const ProgressStrip& strip) = 0;
  virtual ProgressStrip Progress() const = 0;

  virtual void MessageBox(const std::string& text, const std::string& caption) = 0;
  // A Yes/No question; true for Yes.
  virtual bool AskYesNo(const std::string& text, const std::string& caption) = 0;

  // The settings (Connect) dialog, for a worker whose line did not start: a front end with
  // dialogs shows it modally and returns its result once it has closed (0 is Cancel, as it is
  // once the window is ending); one without returns 0 at once.
  virtual int SettingsDialog() { return 0; }

  // The line ended by itself (lost, or it did not start) and the program ends: a front end
  // with a window shows why in a message box, text and caption the log line that said so,
  // and closes only once it is read or Exit or an end signal dismisses it. The console has
  // the log line already.
  virtual void ShowEndReason(const std::string& /*log_line*/) {}

  // Queues the end or restart command for the window thread; returns at once.
  virtual void Post(int command) = 0;
};

// The main window of the process; nullptr until it exists. Events logged before then only
// reach the log file.
Window* MainWindow();
void SetMainWindow(Window* window);

// The activity list's content and line count, shared by both front ends.
class ActivityList {
 public:
  static constexpr int kMaxEntries = 1000;
  // Adds a line; returns true when the oldest entry had to go.
  bool Add(const std::string& line);
  void Clear();
  int Count() const;
  std::vector<std::string> Lines() const;

 private:
  mutable std::mutex lock_;
  std::deque<std::string> lines_;
};

}  // namespace ui
