/*
 * Picks a front end and runs the main window's logic on it until the event loop returns.
 * ChooseFrontEnd prefers the desktop window and drops through to the headless console, so a
 * missing display or module does not end the run. RunFrontEnd owns the chosen front end and keeps
 * it alive longer than the logic.
 */
#include "shell/front_end.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "shell/desktop_module.h"
#include "shell/headless_front_end.h"
#include "shell/main_window.h"
#include "shell/timings.h"

namespace shell {
namespace {

std::atomic<DesktopOpener> g_desktop{nullptr};

bool Set(const char* name) {
  const char* value = std::getenv(name);
  return value && *value;
}

std::unique_ptr<FrontEnd> ChooseFrontEnd(bool headless, const sigset_t& taken_signals) {
  if (!headless) {
    // The display is tested before the module is looked for, and a registered opener skips the
    // loading.
    DesktopOpener desktop = g_desktop.load();
    std::string why;
    if (!DisplayAvailable()) {
      std::fputs("dockrun: no display (DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM unset); "
                 "running headless\n", stderr);
    } else if (!desktop && !(desktop = LoadDesktopModule(why))) {
      std::fprintf(stderr, "dockrun: %s; running headless\n", why.c_str());
    } else if (std::unique_ptr<FrontEnd> front = desktop(taken_signals)) {
      return front;
    } else {
      std::fputs("dockrun: the desktop window did not open; running headless\n", stderr);
    }
  }
  const Timings timings = TimingsFromEnvironment();
  return HeadlessFrontEnd::Open(taken_signals, STDOUT_FILENO, timings.restart_answer,
                                std::chrono::milliseconds(timings.line.line.repeat_report_ms));
}

}  // namespace

void SetDesktopOpener(DesktopOpener opener) { g_desktop.store(opener); }

bool DisplayAvailable() {
  return Set("DISPLAY") || Set("WAYLAND_DISPLAY") || Set("QT_QPA_PLATFORM");
}

int RunFrontEnd(bool headless, const sigset_t& taken_signals) {
  std::unique_ptr<FrontEnd> front = ChooseFrontEnd(headless, taken_signals);
  // Null here means that the headless console failed too, since a window that does not open has
  // already fallen back to it.
  if (!front) return 1;
  ui::SetMainWindow(&front->Window());
  // Declared outside the block because the logic is destroyed at the inner brace, before the
  // status is returned.
  int status;
  {
    MainWindowLogic logic(front->Window());
    logic.Initialise(front->FirstStart());
    status = front->Run(logic);
    // The logic's end waits for a worker still running; the window is still the main one.
  }
  ui::SetMainWindow(nullptr);
  return status;
}

}  // namespace shell
