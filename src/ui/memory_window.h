#pragma once
// A window that keeps its controls in memory: the texts, check boxes, caption, activity list
// and progress strip, as a worker sets them. Questions are answered No, and message boxes and
// questions become list lines ("CAPTION: text"). The headless front end builds on it; tests of
// the lower layers use it as it is.
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "ui/window.h"

namespace ui {

class MemoryWindow : public Window {
 public:
  void SetText(int id, const std::string& text) override;
  std::string Text(int id) const override;
  void SetCheck(int id, bool on) override;
  bool Checked(int id) const override;
  void SetCaption(const std::string& caption) override;
  std::string Caption() const override;

  void AddListLine(const std::string& line) override;
  void ClearList() override;
  int ListCount() const override;
  std::vector<std::string> ListLines() const override;

  void SetProgress(const ProgressStrip& strip) override;
  ProgressStrip Progress() const override;

  void MessageBox(const std::string& text, const std::string& caption) override;
  bool AskYesNo(const std::string& text, const std::string& caption) override;

  void Post(int command) override;
  // Takes the queued commands, oldest first.
  std::vector<int> TakePosted();

 protected:
  // "CAPTION: text" on one line: a message box text may hold line breaks.
  static std::string QuestionLine(const std::string& text, const std::string& caption);

 private:
  mutable std::mutex lock_;
  std::map<int, std::string> texts_;
  std::map<int, bool> checks_;
  std::string caption_;
  ProgressStrip progress_;
  std::vector<int> posted_;
  ActivityList list_;
};

}  // namespace ui
