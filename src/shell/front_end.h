#pragma once
// The front end: the face of the main window and the event loop of the window thread, which
// drives MainWindowLogic. The headless console is one; a desktop window is to be another.
// Which one a run gets is chosen in RunFrontEnd and nowhere else.
#include <signal.h>

#include "ui/window.h"

namespace shell {

class MainWindowLogic;

class FrontEnd {
 public:
  virtual ~FrontEnd() = default;

  // The window the logic and the workers talk to; it outlives the logic.
  virtual ui::Window& Window() = 0;
  // Runs the event loop on the calling thread until the window is to close: the end signals
  // act as the Exit button, posted commands go to logic.Command. Returns the exit status.
  virtual int Run(MainWindowLogic& logic) = 0;
};

// Chooses the front end (a desktop window unless headless is asked for or none is built),
// makes it the main window, initialises the logic on it and runs it. end_signals are blocked
// in every thread already and are taken by the front end's loop. Returns the exit status.
int RunFrontEnd(bool headless, const sigset_t& end_signals);

}  // namespace shell
