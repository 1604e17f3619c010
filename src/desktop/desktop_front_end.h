#pragma once
// The desktop front end: the QApplication, the main window in Qt widgets, and the window
// thread's Qt event loop, which also takes the program's signals (a signalfd under a socket
// notifier: SIGINT and SIGTERM act as Exit, SIGHUP asks for a restart between calls) and the
// posted commands.
#include <signal.h>

#include <QApplication>
#include <QDialog>
#include <memory>

#include "base/unique_fd.h"
#include "desktop/desktop_window.h"
#include "shell/front_end.h"
#include "shell/main_window.h"

namespace desktop {

class DesktopFrontEnd : public shell::FrontEnd {
 public:
  // nullptr, with the reason on standard error, when the signals cannot be taken. Makes the
  // QApplication unless one exists (a test's). line_number as config::Startup() holds it: not
  // 0 gives the compact layout at its place in the grid of lines.
  static std::unique_ptr<DesktopFrontEnd> Open(const sigset_t& taken_signals, int line_number);
  ~DesktopFrontEnd() override;

  ui::Window& Window() override { return *window_; }
  // CRADLECHECK, POLLING and Connect, modal over the main window.
  const shell::FirstStartDialogs* FirstStart() override { return &first_start_; }
  DesktopWindow& desktop_window() { return *window_; }
  // Shows the window and runs its loop until the end command has come.
  int Run(shell::MainWindowLogic& logic) override;

 private:
  DesktopFrontEnd(std::unique_ptr<QApplication> app, base::UniqueFd signal_fd, int line_number);
  // A first-start dialog runs before the window's loop, which takes the end signals: while it
  // is open, SIGINT and SIGTERM cancel it and the dialogs after it, as Cancel does, so the
  // program ends. Returns the dialog's result, 0 once an end signal came.
  int ExecFirstStart(QDialog& dialog);

  std::unique_ptr<QApplication> own_app_;  // outlives the window
  base::UniqueFd signal_fd_;
  int line_number_;
  std::unique_ptr<DesktopWindow> window_;
  shell::FirstStartDialogs first_start_;
  bool ended_ = false;  // an end signal came during the first start
};

// The opener the program's main() registers with shell::SetDesktopOpener.
std::unique_ptr<shell::FrontEnd> OpenDesktopFrontEnd(const sigset_t& taken_signals);

}  // namespace desktop
