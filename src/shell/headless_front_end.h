#pragma once
// The headless front end: a ConsoleWindow on standard output and a poll loop on the window
// thread over the program's signals (a signalfd: SIGINT and SIGTERM act as Exit, SIGHUP asks
// for a restart between calls) and the posted commands.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <memory>

#include "base/unique_fd.h"
#include "shell/console_window.h"
#include "shell/front_end.h"

namespace shell {

class HeadlessFrontEnd : public FrontEnd {
 public:
  // nullptr, with the reason on standard error, when the signals cannot be taken.
  static std::unique_ptr<HeadlessFrontEnd> Open(
      const sigset_t& taken_signals, int out = STDOUT_FILENO,
      std::chrono::milliseconds restart_answer = std::chrono::seconds(5),
      std::chrono::milliseconds repeat_interval = std::chrono::hours(1));

  ui::Window& Window() override { return window_; }
  int Run(MainWindowLogic& logic) override;

 private:
  HeadlessFrontEnd(base::UniqueFd signal_fd, int out, std::chrono::milliseconds restart_answer,
                   std::chrono::milliseconds repeat_interval);

  base::UniqueFd signal_fd_;
  ConsoleWindow window_;
};

}  // namespace shell
