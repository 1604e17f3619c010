#pragma once
// The headless front end: the activity list goes to standard output, one line per entry,
// flushed at once; control texts are kept so that tests and the Info dialog can read them;
// questions never stay open. A failed start tried again and again is written once, then
// when it goes otherwise (RetryHold).
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "base/unique_fd.h"
#include "shell/retry_hold.h"
#include "ui/memory_window.h"

namespace shell {

class ConsoleWindow : public ui::MemoryWindow {
 public:
  // out is where list lines are printed (standard output, or a pipe in tests); -1 for none.
  // restart_answer is the pause before "Restart Communications?" is answered Yes;
  // repeat_interval how often a failed start that repeats the one before is written anyway.
  explicit ConsoleWindow(int out = 1,
                         std::chrono::milliseconds restart_answer = std::chrono::seconds(5),
                         std::chrono::milliseconds repeat_interval = std::chrono::hours(1));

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
  // Prints out's lines and holds or releases the log file's lines as it says.
  void Print(const RetryHold::Output& out);

  int out_;
  std::chrono::milliseconds restart_answer_;
  std::mutex print_lock_;
  // Tries of a failed start that repeat the one before are held back (under print_lock_).
  RetryHold retry_hold_;
  bool retry_answered_ = false;  // this try ended with the restart question answered Yes
  base::UniqueFd wake_;
};

}  // namespace shell
