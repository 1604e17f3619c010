// The desktop main window with real widgets: controls by id, workers' writes from their own
// threads, questions, the buttons and the close box through the real front end.
#include <gtest/gtest.h>
#include <signal.h>

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QScreen>
#include <QTimer>
#include <atomic>
#include <future>
#include <set>
#include <string>
#include <thread>

#include "config/settings.h"
#include "config/startup.h"
#include "desktop/about_dialog.h"
#include "desktop/desktop_front_end.h"
#include "desktop/desktop_window.h"
#include "desktop/info_dialog.h"
#include "desktop/main_view.h"
#include "desktop/search_views.h"
#include "qt_wait.h"
#include "shell/command_line.h"
#include "shell/main_window.h"
#include "support/sysfs_tree.h"
#include "support/temp_dir.h"
#include "ui/requests.h"

namespace desktop {
namespace {

using desktop_testing::WaitUntil;
using testing_support::TempDir;
using testing_support::WriteFile;

// Reads the literal as UTF-8 explicitly, so expected texts compare with widget texts as QString to
// QString.
QString Q(const char* text) { return QString::fromUtf8(text); }

// Each control is found by object name, which is its numeric id in decimal: findChild with
// QString::number(id), or a literal such as "204". A control that loses its name or changes type
// gives nullptr here, even if it still shows in the window.
TEST(MainView, FindsEveryControlByIdInBothLayouts) {
  for (bool compact : {false, true}) {
    SCOPED_TRACE(compact ? "compact" : "main");
    MainView view(compact);
    for (int id : {ui::kMessageLine, ui::kComportLabel, ui::kBaudLabel, ui::kConnectLabel,
                   ui::kRemoteLine, kSpareLine, ui::kCallBox})
      EXPECT_NE(view.findChild<QLabel*>(QString::number(id)), nullptr) << id;
    QLineEdit* status = view.findChild<QLineEdit*>("204");
    ASSERT_NE(status, nullptr);
    EXPECT_TRUE(status->isReadOnly());
    for (int id : {ui::kDebugBox, ui::kDatabinBox, ui::kLogFileBox}) {
      QCheckBox* box = view.findChild<QCheckBox*>(QString::number(id));
      ASSERT_NE(box, nullptr) << id;
      EXPECT_FALSE(box->isEnabled()) << "display only: " << id;
    }
    EXPECT_EQ(view.Check(ui::kDatabinBox)->text(), compact ? Q("Progress Bar") : Q("Databin"));
    EXPECT_NE(view.findChild<QListWidget*>("501"), nullptr);
    for (auto [id, text] : {std::pair{kInfoButton, "Info"}, std::pair{kClearButton, "Clear"},
                            std::pair{kConfigButton, "Config"}, std::pair{kAboutButton, "About"},
                            std::pair{kExitButton, "Exit"}}) {
      QPushButton* button = view.findChild<QPushButton*>(QString::number(id));
      ASSERT_NE(button, nullptr) << id;
      EXPECT_EQ(button->text(), Q(text));
    }
    // Comparing two truth values checks both directions at once: the button must exist in the main
    // layout and must be absent from the compact one.
    EXPECT_EQ(view.findChild<QPushButton*>("306") != nullptr, !compact) << "IP Test";
  }
  MainView main(false), compact(true);
  // Neither window is shown, so the sizes and positions checked below must already be settled by
  // the constructor.
  EXPECT_GT(main.width(), compact.width());
  EXPECT_GT(main.height(), compact.height());
  // The activity list spans the main window's width below the status area.
  EXPECT_GT(main.List()->width(), main.width() * 9 / 10);
  // y() counts from the parent's top, so this comparison means something only while the list and
  // the status box share a parent.
  EXPECT_GT(main.List()->y(), main.StatusBox()->y() + main.StatusBox()->height());
}

// The activity list keeps below it the margin it keeps at its left, and the option buttons
// stand apart from each other inside their group, in both layouts.
TEST(MainView, TheListAndTheOptionButtonsKeepTheWindowsMargins) {
  for (bool compact : {false, true}) {
    SCOPED_TRACE(compact ? "compact" : "main");
    MainView view(compact);
    const QRect list = view.List()->geometry();
    // 10 dialog units, as at its left; a unit down is not a unit across in pixels.
    const QSize margin = DialogUnits(view).Size(10, 10);
    EXPECT_EQ(list.x(), margin.width());
    EXPECT_NEAR(view.height() - (list.y() + list.height()), margin.height(), 1)
        << "the list's bottom margin is its left one";
    QGroupBox* options = nullptr;
    for (QGroupBox* group : view.findChildren<QGroupBox*>())
      if (group->title() == Q("Options")) options = group;
    ASSERT_NE(options, nullptr);
    const QList<QPushButton*> buttons = view.findChildren<QPushButton*>();
    ASSERT_GE(buttons.size(), 5);
    for (QPushButton* a : buttons) {
      EXPECT_TRUE(options->geometry().contains(a->geometry())) << a->text().toStdString();
      for (QPushButton* b : buttons) {
        if (a == b) continue;
        EXPECT_FALSE(a->geometry().adjusted(-1, -1, 1, 1).intersects(b->geometry()))
            << a->text().toStdString() << " touches " << b->text().toStdString();
      }
    }
  }
}

// The cradle dialogs have few controls and long captions: shown, each is wide enough for
// its whole caption in the platform's title font made bold, with room beside it for a
// title bar's icon and buttons (three line heights at the least).
TEST(SearchViews, TheCaptionFitsTheWindow) {
  testing_support::SysfsTree machine;  // POLLING searches once shown: an empty machine
  MainView main(false);
  CradleCheckView cradle(&main);
  PollingView polling(&main);
  for (QDialog* dialog : {static_cast<QDialog*>(&cradle), static_cast<QDialog*>(&polling)}) {
    SCOPED_TRACE(dialog->windowTitle().toStdString());
    QFont title = QFontDatabase::systemFont(QFontDatabase::TitleFont);
    title.setBold(true);
    const QFontMetrics metrics(title);
    const int needed = metrics.horizontalAdvance(dialog->windowTitle()) + 3 * metrics.height();
    EXPECT_GE(dialog->minimumWidth(), needed);
    dialog->show();
    ASSERT_TRUE(WaitUntil([&] { return dialog->isVisible(); }));
    EXPECT_GE(dialog->width(), needed);
    polling.DoneButton()->setEnabled(true);  // so that it may close before its search ends
    dialog->close();
  }
}

TEST(MainView, NumberedLinesTakeTheirPlaceInTheGrid) {
  struct Case {
    int line;
    QRect desktop;
    QPoint place;
  } cases[] = {
      {1, QRect(0, 0, 1920, 1080), QPoint(480, 0)},
      {2, QRect(0, 0, 1920, 1080), QPoint(960, 0)},
      {3, QRect(0, 0, 1920, 1080), QPoint(480, 350)},
      {4, QRect(0, 0, 1920, 1080), QPoint(960, 350)},
      {5, QRect(0, 0, 1920, 1080), QPoint(480, 0)},
      // A panel above and to the left: the top follows it, the left is counted from the right.
      {3, QRect(100, 30, 1820, 1050), QPoint(480, 380)},
      // A desktop narrower than two windows: the left edge goes negative, truncating to zero.
      {1, QRect(0, 0, 959, 800), QPoint(-0, 0)},
      {1, QRect(0, 0, 955, 800), QPoint(-2, 0)},
  };
  for (const Case& c : cases)
    EXPECT_EQ(GridPlace(c.line, QSize(480, 350), c.desktop), c.place) << c.line;
}

// A worker writes from its own thread and never waits for the window thread: all its calls
// return before the window thread runs a single event, and read back at once what it set.
TEST(DesktopWindow, AWorkersWritesReachTheControls) {
  DesktopWindow window(false);
  MainView& view = window.view();
  std::thread worker([&window] {
    window.SetText(ui::kStatusBox, "READY     ");
    window.SetText(ui::kRemoteLine, "FTP: ftp.example.org");
    window.SetText(ui::kComportLabel, "COMPORT:  3");
    window.SetCheck(ui::kDebugBox, true);
    window.SetCheck(ui::kLogFileBox, true);
    // Writes to one control must arrive in the order they were made: the box was set just before,
    // and the check below expects it clear.
    window.SetCheck(ui::kLogFileBox, false);
    window.SetCaption("KRV Quaylink: line2.ini");
    for (int i = 0; i < 1005; ++i) window.AddListLine("line " + std::to_string(i));
    // The window thread is held in join() meanwhile, so these reads can't come from the widgets; a
    // call that waited for the window thread would deadlock here.
    EXPECT_EQ(window.Text(ui::kStatusBox), "READY     ");
    EXPECT_EQ(window.ListCount(), 1000);
  });
  worker.join();
  ASSERT_TRUE(WaitUntil([&] { return view.List()->count() == 1000 && view.List()->item(999)->text() == "line 1004"; }));
  EXPECT_EQ(view.List()->item(0)->text(), Q("line 5")) << "the oldest went first";
  EXPECT_EQ(view.List()->currentRow(), 999) << "the new line is selected";
  EXPECT_EQ(view.StatusBox()->text(), Q("READY     "));
  EXPECT_EQ(view.Label(ui::kRemoteLine)->text(), Q("FTP: ftp.example.org"));
  EXPECT_EQ(view.Label(ui::kComportLabel)->text(), Q("COMPORT:  3"));
  EXPECT_TRUE(view.Check(ui::kDebugBox)->isChecked());
  EXPECT_FALSE(view.Check(ui::kLogFileBox)->isChecked());
  EXPECT_EQ(view.windowTitle(), Q("KRV Quaylink: line2.ini"));

  std::thread clearing([&window] { window.ClearList(); });
  clearing.join();
  ASSERT_TRUE(WaitUntil([&] { return view.List()->count() == 0; }));
  EXPECT_EQ(window.ListCount(), 0);
}

// A long file name in the message line loses its middle, so the kind and the size stay in
// sight; the whole line is its tooltip. A short one is shown as it is.
TEST(DesktopWindow, ALongNameInTheMessageLineLosesItsMiddle) {
  DesktopWindow window(false);
  QLabel* line = window.view().Label(ui::kMessageLine);
  const std::string name(200, 'n');
  const std::string text = "FTP RECV: /" + name + "_end.dat : 123456789";
  std::thread worker([&] { window.SetText(ui::kMessageLine, text); });
  worker.join();
  ASSERT_TRUE(WaitUntil([&] { return line->text() != QString(); }));
  const QString shown = line->text();
  EXPECT_TRUE(shown.startsWith("FTP RECV: /")) << shown.toStdString();
  EXPECT_TRUE(shown.endsWith("end.dat : 123456789")) << shown.toStdString();
  EXPECT_TRUE(shown.contains(QChar(0x2026))) << "the middle is elided";
  EXPECT_LE(line->fontMetrics().horizontalAdvance(shown), line->width());
  EXPECT_EQ(line->toolTip(), QString::fromStdString(text));
  std::thread short_one([&] { window.SetText(ui::kMessageLine, "FTP RECV: /a.dat : 12"); });
  short_one.join();
  ASSERT_TRUE(WaitUntil([&] { return line->text() == Q("FTP RECV: /a.dat : 12"); }));
  EXPECT_EQ(line->toolTip(), QString());
}

// A device in use that is wider than the port label (a /dev/serial/by-id link) keeps both its
// ends in sight in either layout, with the whole text as the tooltip; a port number is shown
// as it is.
TEST(DesktopWindow, ALongDeviceInThePortLabelKeepsBothEnds) {
  for (bool compact : {false, true}) {
    SCOPED_TRACE(compact ? "compact" : "main");
    DesktopWindow window(compact);
    QLabel* label = window.view().Label(ui::kComportLabel);
    const std::string text =
        "COMPORT:  /dev/serial/by-id/usb-Silicon_Labs_CP2102_USB_to_UART_Bridge_Controller_"
        "0001-if00-port0";
    window.SetText(ui::kComportLabel, text);
    const QString shown = label->text();
    EXPECT_TRUE(shown.startsWith("COMPORT:")) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QChar(0x2026))) << "the middle is elided";
    EXPECT_TRUE(shown.endsWith("port0")) << shown.toStdString();
    EXPECT_LE(label->fontMetrics().horizontalAdvance(shown), label->width());
    EXPECT_EQ(label->toolTip(), QString::fromStdString(text));
    window.SetText(ui::kComportLabel, "COMPORT:  3");
    EXPECT_EQ(label->text(), Q("COMPORT:  3"));
    EXPECT_EQ(label->toolTip(), QString());
  }
}

// These calls come from the window thread itself, where a write must take effect before it
// returns: the widget is read directly afterwards, with no wait for events.
TEST(DesktopWindow, TheMessageLineIsBlueWhileTheLineIsBurst) {
  DesktopWindow window(false);
  QLabel* line = window.view().Label(ui::kMessageLine);
  for (int connect : {config::kConnectBurst, 0}) {
    config::ChangeSettings([connect](config::Settings& s) { s.connect = connect; });
    window.SetText(ui::kMessageLine, "Stream 42");
    EXPECT_EQ(line->text(), Q("Stream 42"));
    // Both sides are truth values, so this demands blue in burst and also demands another colour
    // otherwise.
    EXPECT_EQ(line->palette().color(QPalette::WindowText) == QColor(0, 0, 255),
              connect == config::kConnectBurst)
        << connect;
  }
  // A restart into burst shows the settings, connect label first: the message line turns
  // blue before any new text of its own.
  auto blue = [line] { return line->palette().color(QPalette::WindowText) == QColor(0, 0, 255); };
  config::ChangeSettings([](config::Settings& s) { s.connect = config::kConnectBurst; });
  // Writing the connect label is what makes the message line look at the settings again; changing
  // the settings alone is not expected to recolour it.
  window.SetText(ui::kConnectLabel, "CONNECT:  BURST");
  EXPECT_TRUE(blue());
  // Settings are shared by the whole process, so this also leaves the connection type at 0 for the
  // tests that follow.
  config::ChangeSettings([](config::Settings& s) { s.connect = 0; });
  window.SetText(ui::kConnectLabel, "CONNECT:  DIRECT");
  EXPECT_FALSE(blue());
  // Only the colour followed the connect label; the text from the loop is still there.
  EXPECT_EQ(line->text(), Q("Stream 42"));
}

// Waits until a box named "question" is both present and visible. When the wait runs out, the
// result is whatever the last look found: nullptr if there was no box, otherwise a box that never
// became visible. Callers therefore assert on it before use.
QMessageBox* OpenQuestion(QWidget& view) {
  QMessageBox* box = nullptr;
  WaitUntil([&] { return (box = view.findChild<QMessageBox*>("question")) && box->isVisible(); });
  return box;
}

// A worker's question waits for the answer; Exit answers No; once the loop has ended,
// questions are answered No at once.
TEST(DesktopWindow, AWorkersQuestionWaitsForItsAnswer) {
  DesktopWindow window(false);
  for (auto [button, expected] : {std::pair{QMessageBox::Yes, true}, std::pair{QMessageBox::No, false}}) {
    auto answer = std::async(std::launch::async, [&window] {
      return window.AskYesNo("Restart Communications?", "RESTART");
    });
    QMessageBox* box = OpenQuestion(window.view());
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->windowTitle(), Q("RESTART"));
    EXPECT_EQ(box->text(), Q("Restart Communications?"));
    EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::Yes)) << "Return restarts";
    EXPECT_EQ(answer.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout)
        << "the worker waits for the user";
    box->button(button)->click();
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(answer.get(), expected);
  }

  auto dismissed = std::async(std::launch::async, [&window] {
    return window.AskYesNo("Retry Sending file?", "XMIT");
  });
  ASSERT_NE(OpenQuestion(window.view()), nullptr);
  window.DismissQuestions();
  ASSERT_EQ(dismissed.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_FALSE(dismissed.get());

  // A question asked while the window thread is busy elsewhere, then the loop ends.
  auto late = std::async(std::launch::async, [&window] { return window.AskYesNo("Q?", "C"); });
  window.EndQuestions();
  ASSERT_EQ(late.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_FALSE(late.get());
  EXPECT_FALSE(window.AskYesNo("Q?", "C"));
}

TEST(DesktopWindow, MessageBoxesDoNotBlockTheWorker) {
  DesktopWindow window(false);
  std::thread worker([&window] { window.MessageBox("COMM OPEN FAILED", "COMM OPEN"); });
  // join() comes before any event is run, so the worker's call has to return before the box
  // exists. The box is created later, during the wait below.
  worker.join();
  QMessageBox* box = nullptr;
  ASSERT_TRUE(WaitUntil([&] { return (box = window.view().findChild<QMessageBox*>("message")); }));
  EXPECT_EQ(box->text(), Q("COMM OPEN FAILED"));
  EXPECT_EQ(box->windowTitle(), Q("COMM OPEN"));
}

// The real front end and logic, with a worker that runs until it is asked to stop: Exit and the
// close box end the run through the worker's end command, an end signal acts as Exit, and a
// question open at that moment is answered No.
TEST(DesktopFrontEnd, ExitTheCloseBoxAndTheEndSignalEndTheRun) {
  enum How { kExit, kCloseBox, kCloseBoxIdle, kSignal, kSignalDuringQuestion, kQuestionAfterExit };
  struct Case {
    How how;
    const char* caption;
  } cases[] = {{kExit, "Ending[C].."},
               {kCloseBox, "Ending[X].."},
               {kCloseBoxIdle, "Ending[X].."},
               {kSignal, "Ending[C].."},
               {kSignalDuringQuestion, "Ending[C].."},
               {kQuestionAfterExit, "Ending[C].."}};
  sigset_t ends;
  sigemptyset(&ends);
  sigaddset(&ends, SIGUSR1);
  // The default action of SIGUSR1 ends the process, so it is blocked before the front end opens.
  // Threads started from here on inherit the mask; one thread with the signal unblocked would be
  // enough for kill() to end the test.
  pthread_sigmask(SIG_BLOCK, &ends, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.caption + std::to_string(c.how));
    TempDir home;
    WriteFile(home / "dockrun.ini", "[setup]\r\ncommport=1\r\nconnect=direct\r\n");
    config::Startup().home = home.path();
    // Idle (-S) the worker waits for the exit request alone, as the program's does.
    const bool idle = c.how == kCloseBoxIdle;
    config::Startup().idle_mode = idle;
    // The requests are process-wide and the previous case ended by raising them. Without this
    // reset the next worker could see an old request and end before the test acts.
    ui::ProcessRequests().stop = 0;
    ui::ProcessRequests().exit = 0;
    std::unique_ptr<DesktopFrontEnd> front = DesktopFrontEnd::Open(ends, 0);
    ASSERT_NE(front, nullptr);
    // The worker writes these while the test thread may read them, hence atomic. answer starts as
    // true so that the later check for false passes only if a question really came back with No.
    std::atomic<bool> asking{false}, answer{true};
    bool ask = c.how == kSignalDuringQuestion;
    // As the worker does when its line failed: the question comes after the stop.
    bool ask_after = c.how == kQuestionAfterExit;
    ui::Window& w = front->Window();
    shell::MainWindowLogic logic(
        w,
        [&] {
          if (ask) {
            asking = true;
            answer = w.AskYesNo("Restart Communications?", "RESTART");
          }
          if (idle) {
            // The 60 second limit is longer than the 20 seconds allowed for the whole run, so a
            // lost exit request fails the time check instead of passing once the wait expires.
            ui::WaitForExit(std::chrono::seconds(60));
            return ui::kEndCommand;
          }
          ui::WaitForStop(std::chrono::seconds(60));
          if (ask_after) answer = w.AskYesNo("Restart Communications?", "RESTART");
          return ui::kEndCommand;
        },
        std::chrono::milliseconds(50));
    logic.Initialise();
    MainView& view = front->desktop_window().view();
    // Run() blocks until the program ends, so the user's action is queued beforehand and starts
    // when the event loop does. With the view as context, the call is dropped if the view is
    // destroyed first.
    QTimer::singleShot(0, &view, [&] {
      ASSERT_TRUE(view.isVisible());
      if (ask) {
        // Events keep running inside this wait, which lets the worker's question open. Only then
        // is the signal sent, so it meets an open box.
        ASSERT_NE(OpenQuestion(view), nullptr);
      }
      switch (c.how) {
        case kExit:
        case kQuestionAfterExit: view.Button(kExitButton)->click(); break;
        case kCloseBox:
        case kCloseBoxIdle: view.close(); break;
        // Covers both signal cases. kill() addresses the process, not a thread, and here the
        // signal stays pending because the mask set above blocks it.
        default: ::kill(::getpid(), SIGUSR1); break;
      }
    });
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(front->Run(logic), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_FALSE(view.isVisible());
    EXPECT_EQ(view.windowTitle(), Q(c.caption));
    // The ending text goes to two places, the caption and the activity list, and nothing may be
    // added to the list after it.
    EXPECT_EQ(w.ListLines().back(), c.caption);
    EXPECT_EQ(w.Text(ui::kStatusBox), "OFFLINE");
    if (ask) {
      EXPECT_TRUE(asking);
      EXPECT_FALSE(answer) << "the open question was answered No";
    }
    if (ask_after) {
      EXPECT_FALSE(answer) << "a question after Exit is answered No at once";
    }
  }
  // Startup values outlive the test, so idle mode is switched off again for the tests that run
  // later in this process.
  config::Startup().idle_mode = false;
}

// "-V  -Iport3.ini -Z2" from start-up to the window: line 3 opens the compact layout with the
// INI file's name in the caption, at the bottom left of the grid.
TEST(DesktopFrontEnd, ANumberedLineOpensCompactInItsGridPlace) {
  const shell::Switches sw = shell::ParseCommandLine("-V  -Iport3.ini -Z2");
  TempDir home;
  WriteFile(home / "port3.ini", "[setup]\r\ncommport=3\r\nconnect=direct\r\n");
  config::StartupValues& start = config::Startup();
  // The parsed switches reach the front end and the logic through these shared values, so they are
  // filled in before Open() and Initialise().
  start.home = home.path();
  start.ini_name = sw.ini_name;
  start.debug_level = sw.debug_level;
  start.line_number = sw.line_number;
  start.idle_mode = false;
  ui::ProcessRequests().stop = 0;
  ui::ProcessRequests().exit = 0;
  sigset_t none;
  // With an empty set no signal can end this run; the Exit click in the timer callback does.
  sigemptyset(&none);
  std::unique_ptr<DesktopFrontEnd> front = DesktopFrontEnd::Open(none, start.line_number);
  ASSERT_NE(front, nullptr);
  shell::MainWindowLogic logic(
      front->Window(),
      [] {
        ui::WaitForStop(std::chrono::seconds(60));
        return ui::kEndCommand;
      },
      std::chrono::milliseconds(50));
  logic.Initialise();
  MainView& view = front->desktop_window().view();
  QTimer::singleShot(0, &view, [&] {
    EXPECT_EQ(view.windowTitle(), Q("KRV Quaylink: port3.ini"));
    EXPECT_TRUE(view.compact());
    EXPECT_EQ(view.Button(kIpTestButton), nullptr);
    ASSERT_NE(view.Check(448), nullptr);
    EXPECT_EQ(view.Check(448)->text(), Q("Progress Bar"));
    ASSERT_NE(view.screen(), nullptr);
    const QRect desktop = view.screen()->availableGeometry();
    // The grid is laid with whole windows, frame included. frameGeometry() gives that size, and
    // pos() of a top-level window is its frame's corner too, so the two can be compared.
    const QSize whole = view.frameGeometry().size();
    EXPECT_EQ(view.pos(), GridPlace(3, whole, desktop));
    EXPECT_EQ(view.pos().y(), desktop.y() + whole.height()) << "the lower row";
    // The click comes last because it starts the end of the run; the checks above need the window
    // still open and its caption unchanged.
    view.Button(kExitButton)->click();
  });
  EXPECT_EQ(front->Run(logic), 0);
  start.ini_name = "dockrun.ini";
  start.debug_level = 1;
  start.line_number = 0;
}

TEST(DesktopFrontEnd, InfoShowsTheSettingsInForceAndAboutTheVersion) {
  config::ChangeSettings([](config::Settings& s) {
    s.commport = 3;
    s.baudrate = 115200;
    s.connect = config::kConnectBurst;
  });
  config::Startup().home = "/opt/dockrun/";
  MainView view(false);
  QDialog* info = OpenInfoDialog(&view);
  // Opening the dialog returns at once instead of blocking until it is closed, which is why the
  // test can go on to inspect it and press its button.
  ASSERT_TRUE(WaitUntil([&] { return info->isVisible(); }));
  EXPECT_EQ(info->windowTitle(), Q("Info"));
  QPlainTextEdit* text = info->findChild<QPlainTextEdit*>("text");
  ASSERT_NE(text, nullptr);
  EXPECT_TRUE(text->isReadOnly());
  QString shown = text->toPlainText();
  for (const char* line : {"Comport = 3\n", "Baud    = 115200\n", "Connect  = BURST\n",
                           "Path = /opt/dockrun/\n"})
    EXPECT_TRUE(shown.contains(Q(line))) << line << "\n" << shown.toStdString();
  EXPECT_FALSE(shown.contains('\r'));
  info->findChild<QPushButton*>("1")->click();
  // Deletion may come in a later event than the click, so the test waits for the name to
  // disappear. The info pointer must not be used from here on.
  EXPECT_TRUE(WaitUntil([&] { return view.findChild<QDialog*>("info") == nullptr; }))
      << "OK closes and deletes it";

  QDialog* about = OpenAboutDialog(&view);
  EXPECT_EQ(about->windowTitle(), Q("Quaylink"));
  QLabel* version = about->findChild<QLabel*>("version");
  ASSERT_NE(version, nullptr);
  EXPECT_EQ(version->text(), Q("Version 5.05"));
  EXPECT_NE(about->findChild<QLabel*>("800"), nullptr);
  QWidget* emblem = about->findChild<QWidget*>("emblem");
  ASSERT_NE(emblem, nullptr);
  EXPECT_EQ(emblem->pos(), QPoint(0, 30));
  // The emblem is a picture: opaque pixels in more than one colour.
  QImage image = Emblem();
  // Only fully opaque pixels count. A transparent picture leaves the set empty and a flat fill
  // gives one entry, so both fail the minimum of four.
  std::set<QRgb> colours;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (qAlpha(image.pixel(x, y)) == 255) colours.insert(image.pixel(x, y));
  EXPECT_GE(colours.size(), 4u);
  about->findChild<QPushButton*>("1")->click();
  // Burst was set in the shared settings for the Info text; later tests expect to start without
  // it.
  config::ChangeSettings([](config::Settings& s) { s.connect = 0; });
}

}  // namespace
}  // namespace desktop
