#pragma once
// The headless front end: the activity list goes to standard output, one line per entry,
// flushed at once; control texts are kept so that tests and the Info dialog can read them;
// questions never stay open.
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "base/unique_fd.h"
#include "ui/memory_window.h"

namespace shell {

class ConsoleWindow : public ui::MemoryWindow {
 public:
  // out is where list lines are printed (standard output, or a pipe in tests); -1 for none.
  // restart_answer is the pause before "Restart Communications?" is answered Yes.
  explicit ConsoleWindow(int out = 1,
                         std::chrono::milliseconds restart_answer = std::chrono::seconds(5));

  void AddListLine(const std::string& line) override;
  void ClearList() override;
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
  std::chrono::milliseconds restart_answer_;
  std::mutex print_lock_;
  base::UniqueFd wake_;
};

}  // namespace shell
