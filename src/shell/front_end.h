#pragma once
// The front end: the face of the main window and the event loop of the window thread, which
// drives MainWindowLogic. The headless console is one, the desktop window the other.
// Which one a run gets is chosen in RunFrontEnd and nowhere else.
#include <signal.h>

#include <memory>

#include "ui/window.h"

namespace shell {

class MainWindowLogic;
struct FirstStartDialogs;

class FrontEnd {
 public:
  virtual ~FrontEnd() = default;

  // The window the logic and the workers talk to; it outlives the logic.
  virtual ui::Window& Window() = 0;
  // The dialogs a first start goes through; nullptr (the headless console) searches without.
  virtual const FirstStartDialogs* FirstStart() { return nullptr; }
  // Runs the event loop on the calling thread until the window is to close: SIGINT and
  // SIGTERM act as the Exit button, SIGHUP goes to logic.Reload, posted commands go to
  // logic.Command. Returns the exit status.
  virtual int Run(MainWindowLogic& logic) = 0;
};

// Opens the desktop window; nullptr, with the reason on standard error, when it cannot.
using DesktopOpener = std::unique_ptr<FrontEnd> (*)(const sigset_t& taken_signals);

// The desktop front end lives above the shell (src/desktop), so the shell cannot name it: the
// program loads it as a module when a window is wanted (desktop_module.h). A registered
// opener takes the module's place (for a program that links the window in).
void SetDesktopOpener(DesktopOpener opener);

// True when a window system is there to open a window on: DISPLAY or WAYLAND_DISPLAY set and not
// empty, or QT_QPA_PLATFORM naming a platform (offscreen included).
bool DisplayAvailable();

// Chooses the front end (the desktop window unless headless is asked for, no display is there,
// the window's module cannot be had or the window fails to open; each of these but the first
// is said on standard error in one line), makes it the main window, initialises the logic on it and runs it.
// taken_signals (SIGINT, SIGTERM, SIGHUP) are blocked in every thread already and are taken by
// the front end's loop.
// Returns the exit status.
int RunFrontEnd(bool headless, const sigset_t& taken_signals);

}  // namespace shell
