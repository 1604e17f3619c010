#pragma once
// The desktop main window as the window layer sees it. Workers call it from their own
// threads; the window thread owns the widgets. So every call first records its change in the
// in-memory window it builds on (under that class's lock), which is what Text(), Checked(),
// Progress() and the list read back at once, and then applies it to the widgets: directly on
// the window thread, else as a queued call to it. A worker never waits for the window thread,
// with two exceptions: AskYesNo and SettingsDialog wait for the answer, as a question must;
// the window thread never waits for a worker.
//
// Questions from a worker are non-blocking message boxes on the window thread; the worker
// waits for their answer or for the window to end, which answers No, as does Exit or the close
// box while one is open (the headless console says "No (Exit)" there too). Message boxes never
// block their caller.
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>

#include "desktop/main_view.h"
#include "ui/memory_window.h"

namespace desktop {

class ProgressView;

class DesktopWindow : public ui::MemoryWindow {
 public:
  // On the window thread, with the QApplication made. compact picks the layout of a numbered
  // line.
  explicit DesktopWindow(bool compact);
  ~DesktopWindow() override;

  MainView& view() { return *view_; }
  // The strip of the transfer in progress; nullptr when none is shown.
  ProgressView* strip() const { return strip_; }

  void SetText(int id, const std::string& text) override;
  void SetCheck(int id, bool on) override;
  void SetCaption(const std::string& caption) override;
  void AddListLine(const std::string& line) override;
  void ClearList() override;
  void SetProgress(const ui::ProgressStrip& strip) override;
  void MessageBox(const std::string& text, const std::string& caption) override;
  // A warning box with the log line as text and caption; the window closes after it.
  void ShowEndReason(const std::string& log_line) override;
  // Runs then on the window thread once no message box is open over the window: now when
  // none is, else when the last has been read or dismissed.
  void AfterMessages(std::function<void()> then);
  bool AskYesNo(const std::string& text, const std::string& caption) override;
  // Runs the handler given to OnSettingsDialog on the window thread and waits for its result.
  int SettingsDialog() override;
  // Queued for the window thread from any thread, also from the window thread itself.
  void Post(int command) override;

  // Where posted commands go, on the window thread; nullptr drops them.
  void OnCommand(std::function<void(int)> handler);
  // What a worker's SettingsDialog runs on the window thread: a modal dialog's result;
  // without a handler the answer is 0.
  void OnSettingsDialog(std::function<int()> handler);
  // Answers the open questions No and cancels the dialogs open over the window, innermost
  // first, so that their loops return (Exit, the close box and the end signals call this).
  // A POLLING dialog whose search still runs stays until its end.
  void DismissQuestions();
  // The window thread's loop has ended: every question, open or still to come, is answered
  // No at once, so that a worker asking one while the program ends is not left waiting.
  void EndQuestions();

 private:
  struct Question {
    bool done = false;
    int answer = 0;  // 1 for Yes; a dialog's result
  };

  bool OnWindowThread() const;
  // Runs the window's loop until no message box is open over it (a worker's messages come
  // before the dialog that follows them).
  void WaitForMessages();
  // Runs apply on the window thread: now when called there, else queued.
  void Apply(std::function<void()> apply);
  void ApplyText(int id);
  void ColourMessageLine();
  void ApplyProgress();
  void OpenMessage(QMessageBox::Icon icon, const QString& text, const QString& caption);
  // The message box shown last of those still open over the window; nullptr when none is.
  QMessageBox* OpenMessageBox() const;
  void OpenQuestion(const std::shared_ptr<Question>& question, const QString& text,
                    const QString& caption);
  void Answer(const std::shared_ptr<Question>& question, int answer);

  std::unique_ptr<MainView> view_;
  ProgressView* strip_ = nullptr;   // a child of view_
  bool strip_refused_ = false;      // this transfer started while the window was too narrow
  std::function<void(int)> on_command_;
  std::function<int()> on_settings_;  // window thread only
  std::set<QMessageBox*> open_questions_;  // window thread only

  std::mutex ask_lock_;
  std::condition_variable answered_;
  bool questions_ended_ = false;
};

}  // namespace desktop
