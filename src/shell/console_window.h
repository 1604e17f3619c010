#pragma once
// The headless front end: the activity list goes to standard output, one line per entry,
// flushed at once; control texts are kept so that tests and the Info dialog can read them;
// questions never stay open.
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/unique_fd.h"
#include "shell/window.h"

namespace shell {

class ConsoleWindow : public Window {
 public:
  // out is where list lines are printed (standard output, or a pipe in tests); -1 for none.
  explicit ConsoleWindow(int out = 1);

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
  // "Restart Communications?" is answered Yes after a 5-second pause, so that a service keeps
  // trying until its port appears (No when Exit comes during the pause); every other question
  // is answered No. Question and answer go to the activity list.
  bool AskYesNo(const std::string& text, const std::string& caption) override;

  void Post(int command) override;
  // The descriptor that becomes readable when a command is queued, for the event loop.
  int PostedFd() const { return wake_.get(); }
  // Takes the queued commands, oldest first.
  std::vector<int> TakePosted();

 private:
  int out_;
  mutable std::mutex lock_;
  std::map<int, std::string> texts_;
  std::map<int, bool> checks_;
  std::string caption_;
  ProgressStrip progress_;
  std::vector<int> posted_;
  std::mutex print_lock_;
  ActivityList list_;
  base::UniqueFd wake_;
};

}  // namespace shell
