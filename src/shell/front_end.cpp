#include "shell/front_end.h"

#include <cstdio>
#include <memory>

#include "shell/headless_front_end.h"
#include "shell/main_window.h"
#include "shell/timings.h"

namespace shell {
namespace {

// The desktop window, when this build has one, goes here beside the headless front end.
std::unique_ptr<FrontEnd> ChooseFrontEnd(bool headless, const sigset_t& end_signals) {
  if (!headless)
    std::fputs("dockrun: this build has no desktop window; running headless\n", stderr);
  return HeadlessFrontEnd::Open(end_signals, STDOUT_FILENO,
                                TimingsFromEnvironment().restart_answer);
}

}  // namespace

int RunFrontEnd(bool headless, const sigset_t& end_signals) {
  std::unique_ptr<FrontEnd> front = ChooseFrontEnd(headless, end_signals);
  if (!front) return 1;
  ui::SetMainWindow(&front->Window());
  int status;
  {
    MainWindowLogic logic(front->Window());
    logic.Initialise();
    status = front->Run(logic);
    // The logic's end waits for a worker still running; the window is still the main one.
  }
  ui::SetMainWindow(nullptr);
  return status;
}

}  // namespace shell
