#include "desktop/desktop_front_end.h"

#include <sys/signalfd.h>
#include <unistd.h>

#include <QEventLoop>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTimer>
#include <cstdio>
#include <utility>
#include <vector>

#include "config/startup.h"
#include "desktop/about_dialog.h"
#include "desktop/connect_view.h"
#include "desktop/info_dialog.h"
#include "desktop/ip_test_view.h"
#include "desktop/search_views.h"
#include "shell/main_window.h"

namespace desktop {
namespace {

// Qt keeps references to these for the application's life; the program's own switches are
// parsed already and are not Qt's business.
int g_argc = 1;
char g_name[] = "dockrun";
char* g_argv[] = {g_name, nullptr};

}  // namespace

std::unique_ptr<DesktopFrontEnd> DesktopFrontEnd::Open(const sigset_t& taken_signals,
                                                       int line_number) {
  base::UniqueFd signal_fd(::signalfd(-1, &taken_signals, SFD_CLOEXEC | SFD_NONBLOCK));
  if (!signal_fd) {
    std::perror("dockrun: signalfd");
    return nullptr;
  }
  std::unique_ptr<QApplication> app;
  if (!QApplication::instance()) app = std::make_unique<QApplication>(g_argc, g_argv);
  return std::unique_ptr<DesktopFrontEnd>(
      new DesktopFrontEnd(std::move(app), std::move(signal_fd), line_number));
}

DesktopFrontEnd::DesktopFrontEnd(std::unique_ptr<QApplication> app, base::UniqueFd signal_fd,
                                 int line_number)
    : own_app_(std::move(app)),
      signal_fd_(std::move(signal_fd)),
      line_number_(line_number),
      window_(std::make_unique<DesktopWindow>(line_number != 0)) {
  // Dialogs close without ending the loop; only the end command does.
  QApplication::setQuitOnLastWindowClosed(false);
  MainView* view = &window_->view();
  DesktopWindow* window = window_.get();
  first_start_.cradle_check = [this, view] {
    CradleCheckView dialog(view);
    return ExecFirstStart(dialog);
  };
  first_start_.polling = [this, view] {
    PollingView dialog(view);
    ExecFirstStart(dialog);
  };
  first_start_.connect = [this, view, window](const serial::PortTable& table) {
    ConnectView dialog(table, window, view);
    // The main window is not shown yet, so there is nothing to centre over but the desktop.
    CentreOnDesktop(dialog);
    return ExecFirstStart(dialog);
  };
}

int DesktopFrontEnd::ExecFirstStart(QDialog& dialog) {
  if (ended_) return 0;
  QSocketNotifier notifier(signal_fd_.get(), QSocketNotifier::Read);
  QTimer closing;  // POLLING closes only once its search has ended: asked again until then
  QObject::connect(&closing, &QTimer::timeout, &dialog, [&dialog] { dialog.reject(); });
  QObject::connect(&notifier, &QSocketNotifier::activated, &dialog, [this, &dialog, &closing] {
    signalfd_siginfo info;
    while (::read(signal_fd_.get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info))
      if (info.ssi_signo != SIGHUP) ended_ = true;  // no line runs yet that could restart
    if (!ended_) return;
    dialog.reject();
    closing.start(100);
  });
  const int result = dialog.exec();
  return ended_ ? 0 : result;
}

DesktopFrontEnd::~DesktopFrontEnd() { window_.reset(); }

int DesktopFrontEnd::Run(shell::MainWindowLogic& logic) {
  QEventLoop loop;
  DesktopWindow& window = *window_;
  MainView& view = window.view();

  // Exit and the close box answer an open question No first: the worker asking it would
  // otherwise not see the stop request. A question asked after them (a worker's "Restart
  // Communications?" once its line has failed) is answered No at once: the program is ending,
  // and nobody would be there to answer the box.
  auto exit = [&window, &logic] {
    window.DismissQuestions();
    window.EndQuestions();
    logic.Exit();
  };
  view.on_close = [&window, &logic] {
    window.DismissQuestions();
    window.EndQuestions();
    logic.Close();
  };
  // A message still open (why the line ended by itself) is read before the window closes;
  // Exit and the end signals dismiss it as they dismiss every box.
  window.OnCommand([&loop, &logic, &window](int command) {
    if (logic.Command(command)) window.AfterMessages([&loop] { loop.exit(0); });
  });
  // A worker whose line did not start offers the Connect dialog, with the ports refreshed as
  // the Config button does.
  window.OnSettingsDialog([&window, &view] {
    ConnectView dialog(shell::RefreshPortTable(), &window, &view);
    return dialog.exec();
  });

  std::vector<QMetaObject::Connection> links;
  auto on = [&](int id, auto action) {
    if (QPushButton* button = view.Button(id))
      links.push_back(QObject::connect(button, &QPushButton::clicked, &view, action));
  };
  on(kExitButton, exit);
  on(kClearButton, [&logic] { logic.ClearList(); });
  on(kInfoButton, [&view] { OpenInfoDialog(&view); });
  on(kAboutButton, [&view] { OpenAboutDialog(&view); });
  // Config waits for the Connect dialog's result, so the dialog runs its own loop (exec).
  on(kConfigButton, [&logic, &window, &view] {
    logic.Config([&window, &view](const serial::PortTable& table) {
      ConnectView dialog(table, &window, &view);
      return dialog.exec();
    });
  });
  on(kIpTestButton, [&view] { OpenIpTestDialog(&view); });

  QSocketNotifier notifier(signal_fd_.get(), QSocketNotifier::Read);
  QObject::connect(&notifier, &QSocketNotifier::activated, &view, [this, exit, &logic] {
    signalfd_siginfo info;
    bool end = false;
    bool reload = false;
    while (::read(signal_fd_.get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info))
      (info.ssi_signo == SIGHUP ? reload : end) = true;
    // SIGHUP asks for a restart between calls; it opens nothing and cancels nothing.
    if (reload) logic.Reload();
    if (end) exit();
  });

  if (line_number_ != 0) view.PlaceInGrid(line_number_);
  view.show();
  int status = loop.exec();

  // The logic's end waits for a worker still running; it must not wait on a question.
  window.EndQuestions();
  for (const QMetaObject::Connection& link : links) QObject::disconnect(link);
  window.OnCommand(nullptr);
  window.OnSettingsDialog(nullptr);
  view.on_close = nullptr;
  view.AllowClose();
  view.close();
  return status;
}

std::unique_ptr<shell::FrontEnd> OpenDesktopFrontEnd(const sigset_t& taken_signals) {
  return DesktopFrontEnd::Open(taken_signals, config::Startup().line_number);
}

}  // namespace desktop
