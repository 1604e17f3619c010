// The settings dialogs with real widgets: IP Test against the test FTP server and a port
// nobody listens on, the Connect dialog's OK and Cancel on a real INI file, USB Search over a
// fixture /dev and sysfs, Burst Config's enabling and Save, and the Config button of the
// running front end through to the restart question.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QAbstractItemView>
#include <QComboBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>

#include "base/unique_fd.h"
#include "config/ini.h"
#include "config/log.h"
#include "config/port_map.h"
#include "config/settings.h"
#include "config/startup.h"
#include "desktop/connect_view.h"
#include "desktop/desktop_front_end.h"
#include "desktop/info_dialog.h"
#include "desktop/ip_test_view.h"
#include "desktop/main_view.h"
#include "desktop/search_views.h"
#include "qt_wait.h"
#include "serial/discovery.h"
#include "shell/main_window.h"
#include "shell/worker.h"
#include "support/ftp_server.h"
#include "support/ip_server.h"
#include "support/listen.h"
#include "support/pty.h"
#include "support/web_server.h"
#include "support/sysfs_tree.h"
#include "support/temp_dir.h"
#include "ui/requests.h"

namespace desktop {
namespace {

using desktop_testing::WaitUntil;
using testing_support::FtpServer;
using testing_support::ReadFile;
using testing_support::SysfsTree;
using testing_support::TempDir;
using testing_support::WriteFile;

QString Q(const std::string& text) { return QString::fromStdString(text); }

std::string Key(const std::string& ini, const char* section, const char* key) {
  std::string value;
  int rc = config::ReadIniKey(ini, section, key, value, "<absent>", 256);
  return rc == config::kIniFound ? value : "<absent>";
}

// Makes path the main INI file with these [setup] lines and loads it into the shared record;
// burst.ini and the log live beside it.
void LoadIni(const TempDir& dir, const std::string& setup_lines) {
  const std::string path = dir / "dockrun.ini";
  WriteFile(path, "[setup]\r\n" + setup_lines);
  config::Startup().home = dir.path();
  config::Startup().debug_level = 1;
  config::ChangeSettings([&](config::Settings& s) { s.inipath = path; });
  config::LoadSettings();
  config::ChangeSettings([&](config::Settings& s) { s.workdir = dir.path(); });
}

// Runs action, from whatever loop runs then (a modal dialog's own included), on the first
// visible window named name once ready holds for it. A window that never comes fails the test
// and the modal dialog then open is closed, so the test does not hang.
void WhenShown(const QString& name, std::function<bool(QWidget*)> ready,
               std::function<void(QWidget*)> action) {
  auto* timer = new QTimer(qApp);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  QObject::connect(timer, &QTimer::timeout, timer, [=] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w->objectName() == name && w->isVisible() && ready(w)) {
        timer->stop();
        timer->deleteLater();
        action(w);
        return;
      }
    }
    if (std::chrono::steady_clock::now() > deadline) {
      timer->stop();
      timer->deleteLater();
      ADD_FAILURE() << name.toStdString() << " never came";
      if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
    }
  });
  timer->start(10);
}
void WhenShown(const QString& name, std::function<void(QWidget*)> action) {
  WhenShown(name, [](QWidget*) { return true; }, std::move(action));
}

template <class W>
W* Child(QWidget* parent, int id) {
  return parent->findChild<W*>(QString::number(id));
}

// ---- IP Test ----

TEST(DesktopIpTest, OpensWithTheIniValuesAndEnablesFieldsByKind) {
  TempDir dir;
  LoadIni(dir, "commport=1\r\niphost=relay.example.org\r\nipuser=yard\r\nlogfile=OFF\r\n");
  MainView main(false);
  IpTestView* view = OpenIpTestDialog(&main);
  ASSERT_TRUE(WaitUntil([&] { return view->isVisible(); }));
  EXPECT_EQ(view->windowTitle(), Q("IP Test"));
  for (int id : {400, 401, 402}) EXPECT_NE(Child<QRadioButton>(view, id), nullptr) << id;
  for (int id : {461, 462, 463, 464, 465}) EXPECT_NE(Child<QLineEdit>(view, id), nullptr) << id;
  for (int id : {441, 442}) EXPECT_NE(Child<QCheckBox>(view, id), nullptr) << id;
  EXPECT_EQ(Child<QPushButton>(view, 1)->text(), Q("Test"));
  EXPECT_EQ(Child<QPushButton>(view, 2)->text(), Q("Cancel"));
  EXPECT_TRUE(Child<QRadioButton>(view, 402)->isChecked()) << "HTTP first";
  EXPECT_EQ(view->Field(461)->text(), Q("relay.example.org"));
  EXPECT_EQ(view->Field(462)->text(), Q("yard"));
  EXPECT_EQ(view->Field(463)->echoMode(), QLineEdit::Password);

  struct Case {
    int radio;
    const char* port;
    bool password, passive, listing;
  } cases[] = {{402, "80", false, false, false},  // as opened
               {400, "21", true, true, true},
               {401, "5000", false, false, true},
               {402, "80", false, false, false}};
  bool first = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.radio);
    if (!first) Child<QRadioButton>(view, c.radio)->click();
    first = false;
    EXPECT_TRUE(Child<QRadioButton>(view, c.radio)->isChecked());
    EXPECT_EQ(view->Field(464)->text(), Q(c.port));
    EXPECT_EQ(view->Field(463)->isEnabled(), c.password);
    EXPECT_EQ(Child<QCheckBox>(view, 441)->isEnabled(), c.passive);
    EXPECT_EQ(Child<QCheckBox>(view, 442)->isEnabled(), c.listing);
  }
  Child<QPushButton>(view, 2)->click();
  EXPECT_TRUE(WaitUntil([&] { return main.findChild<IpTestView*>() == nullptr; }))
      << "Cancel closes and deletes it";
}

// The test runs off the window thread: Test is disabled and the window goes on handling events
// until the outcome is shown, then Test is enabled again. A server that answers a byte at a
// time keeps the test running long enough to see the window tick meanwhile. Each kind runs
// against its real server and against a port nobody listens on.
TEST(DesktopIpTest, TestsOffTheWindowThreadAndShowsTheOutcome) {
  TempDir dir;
  LoadIni(dir, "commport=1\r\nlogfile=OFF\r\n");
  FtpServer slow({"--bytewise-replies", "5"});
  testing_support::IpServer ip;
  testing_support::WebServer web;
  const std::string nobody = std::to_string(testing_support::FreeTcpPort());
  struct Case {
    const char* name;
    int kind;  // the radio button
    std::string host, user, port;
    const char* text;  // the start of the outcome's text
    const char* caption;
    bool warning;
    int focus;
  } cases[] = {
      {"FTP server", 400, "127.0.0.1", "dock", std::to_string(slow.port()), "Connect Successful",
       "FTP", false, 0},
      {"nobody listens for FTP", 400, "127.0.0.1", "dock", nobody, "Connect Failed\nrcode = ",
       "FTP", true, 0},
      {"IP server", 401, "127.0.0.1", "dock", std::to_string(ip.port()), "Connect Successful",
       "IP SERVER", false, 0},
      {"nobody listens for the IP server", 401, "127.0.0.1", "dock", nobody,
       "Connect Failed\nrcode = -1", "IP SERVER", true, 0},
      {"web server", 402, "127.0.0.1", "dock", std::to_string(web.port()), "Connect Successful",
       "HTTP", false, 0},
      {"nobody listens for HTTP", 402, "127.0.0.1", "dock", nobody, "Connect Failed\nrcode = 99",
       "HTTP", true, 0},
      {"no host", 400, "", "dock", "21", "Invalid Input", "HOST", true, 461},
      {"no user", 400, "127.0.0.1", "", "21", "Invalid Input", "USER", true, 462},
  };
  MainView main(false);
  IpTestView* view = OpenIpTestDialog(&main);
  ASSERT_TRUE(WaitUntil([&] { return view->isVisible(); }));
  int ticks = 0;
  QTimer ticker;
  QObject::connect(&ticker, &QTimer::timeout, [&] {
    if (view->testing()) ++ticks;
  });
  ticker.start(5);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Child<QRadioButton>(view, c.kind)->click();
    view->Field(461)->setText(Q(c.host));
    view->Field(462)->setText(Q(c.user));
    view->Field(463)->setText("dock");
    view->Field(464)->setText(Q(c.port));
    ticks = 0;
    view->TestButton()->click();
    EXPECT_FALSE(view->TestButton()->isEnabled()) << "disabled while the test runs";
    QMessageBox* box = nullptr;
    ASSERT_TRUE(WaitUntil(
        [&] { return (box = view->findChild<QMessageBox*>("outcome")) && box->isVisible(); },
        std::chrono::seconds(40)));
    EXPECT_TRUE(view->TestButton()->isEnabled());
    EXPECT_TRUE(box->text().startsWith(Q(c.text))) << box->text().toStdString();
    EXPECT_EQ(box->windowTitle(), Q(c.caption));
    EXPECT_EQ(box->icon() == QMessageBox::Warning, c.warning);
    if (c.kind == 402 && !c.warning) {
      EXPECT_FALSE(web.Requests().empty()) << "the web server was asked";
    }
    if (c.kind == 400 && !c.warning) {
      EXPECT_GT(ticks, 3) << "the window handled events while the server answered";
      bool logged_in = false;
      for (const std::string& line : slow.Commands()) logged_in |= line == "USER dock";
      EXPECT_TRUE(logged_in);
    }
    box->button(QMessageBox::Ok)->click();
    ASSERT_TRUE(WaitUntil([&] { return view->findChild<QMessageBox*>("outcome") == nullptr; }));
    if (c.focus) {
      EXPECT_TRUE(WaitUntil([&] { return view->focusWidget() == Child<QWidget>(view, c.focus); }))
          << "focus to " << c.focus;
    }
  }
  // A dialog closed while its test runs waits for the thread before it goes.
  Child<QRadioButton>(view, 400)->click();
  view->Field(461)->setText("127.0.0.1");
  view->Field(462)->setText("dock");
  view->Field(464)->setText(Q(std::to_string(slow.port())));
  view->TestButton()->click();
  EXPECT_TRUE(view->testing());
  delete view;
}

// Cancel during a test that hangs (a server that accepts and never greets, for each kind)
// ends the test at once: the dialog goes within a moment, the window thread keeps answering
// its timer all the while, and no thread is left waiting on the server.
TEST(DesktopIpTest, CancelDuringAHungTestEndsItAtOnce) {
  TempDir dir;
  LoadIni(dir, "commport=1\r\nlogfile=OFF\r\n");
  int port = 0;
  const base::UniqueFd silent = testing_support::ListenLoopback(&port);  // never accepts
  MainView main(false);
  for (int kind : {400, 401, 402}) {
    SCOPED_TRACE(kind);
    IpTestView* view = OpenIpTestDialog(&main);
    ASSERT_TRUE(WaitUntil([&] { return view->isVisible(); }));
    Child<QRadioButton>(view, kind)->click();
    view->Field(461)->setText("127.0.0.1");
    view->Field(462)->setText("dock");
    view->Field(464)->setText(Q(std::to_string(port)));
    view->TestButton()->click();
    ASSERT_TRUE(view->testing());
    // Long enough for the test to sit in its wait for the greeting.
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(5);
    ASSERT_FALSE(WaitUntil([] { return false; }, std::chrono::milliseconds(300)));
    const auto start = std::chrono::steady_clock::now();
    Child<QPushButton>(view, 2)->click();  // Cancel
    ASSERT_TRUE(WaitUntil([&] { return main.findChild<IpTestView*>() == nullptr; }));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_GT(ticks, 10) << "the window handled its timer while the test hung";
  }
}

// ---- Connect ----

constexpr const char* kLine =
    "commport=3\r\nbaudrate=9600\r\nconnect=direct\r\ninterchardelay=100\r\naltreadport=no\r\n"
    "smallblock=no\r\nsavexmit=0\r\nlogfile=OFF\r\n";

TEST(DesktopConnectDialog, ShowsTheSettingsByIdAndOkWritesWhatChanged) {
  TempDir dir;
  LoadIni(dir, kLine);
  const std::string ini = dir / "dockrun.ini";
  MainView main(false);
  ConnectView view(serial::PortTable{}, nullptr, &main);
  view.show();
  EXPECT_EQ(view.windowTitle(), Q("Connect"));
  for (int id = 420; id <= 424; ++id) EXPECT_NE(view.Control<QRadioButton>(id), nullptr) << id;
  for (int id = 400; id <= 408; ++id) EXPECT_NE(view.Control<QRadioButton>(id), nullptr) << id;
  for (int id = 441; id <= 446; ++id) EXPECT_NE(view.Control<QCheckBox>(id), nullptr) << id;
  for (auto [id, text] : {std::pair{898, "USB Search"}, std::pair{1, "OK"}, std::pair{2, "Cancel"},
                          std::pair{899, "Extended"}})
    EXPECT_EQ(view.Control<QPushButton>(id)->text(), Q(text)) << id;
  EXPECT_TRUE(view.Control<QRadioButton>(403)->isChecked()) << "9600";
  EXPECT_TRUE(view.Control<QRadioButton>(420)->isChecked()) << "DIRECT";
  QComboBox* ports = view.Control<QComboBox>(kPortList);
  ASSERT_NE(ports, nullptr);
  EXPECT_EQ(ports->count(), 16);
  EXPECT_EQ(ports->currentText(), Q("COM3"));
  QComboBox* delays = view.Control<QComboBox>(kDelayList);
  ASSERT_NE(delays, nullptr);
  EXPECT_EQ(delays->count(), 9);
  EXPECT_EQ(delays->currentText(), Q("100"));

  // Extended only with burst receive.
  QPushButton* extended = view.Control<QPushButton>(kExtendedButton);
  EXPECT_FALSE(extended->isEnabled());
  view.Control<QRadioButton>(424)->click();
  EXPECT_TRUE(extended->isEnabled());
  view.Control<QRadioButton>(423)->click();
  EXPECT_FALSE(extended->isEnabled());

  view.Control<QRadioButton>(408)->click();  // 115200
  ports->setEditText("COM12 (USB cradle)");
  view.Control<QCheckBox>(445)->setChecked(true);
  view.Control<QPushButton>(1)->click();
  EXPECT_FALSE(view.isVisible());
  EXPECT_EQ(view.result(), 1);
  EXPECT_EQ(Key(ini, "setup", "baudrate"), "115200");
  EXPECT_EQ(Key(ini, "setup", "connect"), "usb");
  EXPECT_EQ(Key(ini, "setup", "commport"), "12");
  EXPECT_EQ(Key(ini, "setup", "smallblock"), "yes");
  EXPECT_EQ(Key(ini, "setup", "interchardelay"), "100");
  EXPECT_EQ(config::CurrentSettings().baudrate, 115200);
}

TEST(DesktopConnectDialog, CancelAndAnUnchangedOkWriteNothing) {
  for (bool cancel : {true, false}) {
    SCOPED_TRACE(cancel ? "Cancel" : "OK unchanged");
    TempDir dir;
    LoadIni(dir, kLine);
    const std::string before = ReadFile(dir / "dockrun.ini");
    ConnectView view(serial::PortTable{}, nullptr, nullptr);
    view.show();
    if (cancel) {
      view.Control<QRadioButton>(408)->click();
      view.Control<QCheckBox>(446)->setChecked(true);
    }
    view.Control<QPushButton>(cancel ? 2 : 1)->click();
    EXPECT_FALSE(view.isVisible());
    EXPECT_EQ(view.result(), 0);
    EXPECT_EQ(ReadFile(dir / "dockrun.ini"), before);
    EXPECT_EQ(config::CurrentSettings().baudrate, 9600);
  }
}

// Keys as the user presses them, sent to the widget that has them.
void Press(QWidget* to, Qt::Key key, const QString& text = QString()) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
  QApplication::sendEvent(to, &press);
  QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
  QApplication::sendEvent(to, &release);
}

// The device field shows commdevice as the line uses it (empty when unset) and OK writes it
// when it was changed, a path that does not exist included; a port the user picks in the port
// field, from the list or typed, empties it, so that OK clears commdevice and the port picked
// is the one used. An untouched field leaves the key as written, the Windows way included.
TEST(DesktopConnectDialog, TheDeviceFieldShowsCommdeviceAndOkWritesIt) {
  enum Act { kNothing, kTypeDevice, kPickFromList, kTypePort };
  struct Case {
    const char* name;
    const char* commdevice;  // the [setup] line's value; nullptr: none
    Act act;
    const char* shown;
    const char* written;  // commdevice after OK, as the INI holds it
    const char* commport;
    int result;
  } cases[] = {
      {"unset, untouched", nullptr, kNothing, "", "<absent>", "3", 0},
      {"set, untouched", "/dev/ttyS4", kNothing, "/dev/ttyS4", "/dev/ttyS4", "3", 0},
      {"written the Windows way, untouched", "C:\\dev\\ttyS4", kNothing, "/dev/ttyS4",
       "C:\\dev\\ttyS4", "3", 0},
      {"unset, a missing device typed", nullptr, kTypeDevice, "", "(missing)", "3", 1},
      {"set, another typed", "/dev/ttyS4", kTypeDevice, "/dev/ttyS4", "(missing)", "3", 1},
      {"set, the next port picked from the list", "/dev/ttyS4", kPickFromList, "/dev/ttyS4", "",
       "4", 1},
      {"set, a port typed", "/dev/ttyS4", kTypePort, "/dev/ttyS4", "", "7", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    LoadIni(dir, std::string(kLine) + (c.commdevice ? std::string("commdevice=") + c.commdevice +
                                                          "\r\n"
                                                    : ""));
    const std::string ini = dir / "dockrun.ini";
    const std::string missing = dir / "nodevice";
    ConnectView view(serial::PortTable{}, nullptr, nullptr);
    view.show();
    QLineEdit* device = view.Control<QLineEdit>(kDeviceField);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->text(), Q(c.shown));
    QComboBox* ports = view.Control<QComboBox>(kPortList);
    switch (c.act) {
      case kNothing: break;
      case kTypeDevice: device->setText(Q(missing)); break;
      case kPickFromList: Press(ports, Qt::Key_Down); break;
      case kTypePort:
        ports->lineEdit()->end(false);
        Press(ports->lineEdit(), Qt::Key_Backspace);
        Press(ports->lineEdit(), Qt::Key_7, "7");
        break;
    }
    if (c.act == kPickFromList || c.act == kTypePort) {
      EXPECT_EQ(ports->currentText(), Q(std::string("COM") + c.commport));
      EXPECT_EQ(device->text(), QString()) << "the port picked empties the device field";
    }
    view.Control<QPushButton>(1)->click();
    EXPECT_EQ(view.result(), c.result);
    const std::string written = std::string(c.written) == "(missing)" ? missing : c.written;
    if (written.empty()) {
      std::string value;
      EXPECT_EQ(config::ReadIniKey(ini, "setup", "commdevice", value, "", 256),
                config::kIniEmptyValue)
          << "cleared";
      EXPECT_EQ(config::ReadPortMap(ini).commdevice, "") << "the line opens the port picked";
    } else {
      EXPECT_EQ(Key(ini, "setup", "commdevice"), written);
    }
    EXPECT_EQ(Key(ini, "setup", "commport"), c.commport);
  }
}

// A USB cradle's entry is as long as the port table keeps: the field holds the whole of it
// (its text measured in the field's font, beside the text margins), inside its group and the
// dialog, and the drop-down holds it beside its scroll bar.
TEST(DesktopConnectDialog, ThePortFieldHoldsItsLongestEntry) {
  TempDir dir;
  LoadIni(dir, kLine);
  serial::PortTable table;
  const std::string longest(std::string("COM2 (CP2102 USB to UART Bridge Controller)"), 0,
                            serial::kPortEntryMax);
  table.name[2] = longest;
  ConnectView view(table, nullptr, nullptr);
  view.show();
  QComboBox* ports = view.Control<QComboBox>(kPortList);
  ports->setCurrentIndex(1);
  ASSERT_EQ(ports->currentText(), Q(longest));
  QLineEdit* field = ports->lineEdit();
  const int text_width = field->fontMetrics().horizontalAdvance(Q(longest));
  ASSERT_GT(text_width, 0) << "a font that measures";
  EXPECT_GE(field->width(), text_width + 4) << "the field's own margins are 2 pixels a side";
  QWidget* group = nullptr;
  for (QGroupBox* box : view.findChildren<QGroupBox*>())
    if (box->title() == "ComPort") group = box;
  ASSERT_NE(group, nullptr);
  EXPECT_TRUE(group->geometry().contains(ports->geometry()));
  EXPECT_TRUE(group->geometry().contains(view.Control<QLineEdit>(kDeviceField)->geometry()));
  EXPECT_TRUE(view.rect().contains(group->geometry()));

  ports->showPopup();
  QAbstractItemView* list = ports->view();
  ASSERT_TRUE(WaitUntil([&] { return list->isVisible(); }));
  const QModelIndex entry = list->model()->index(1, 0);
  const QRect item = list->visualRect(entry);
  const int item_text = list->fontMetrics().horizontalAdvance(Q(longest));
  EXPECT_GE(item.width(), item_text) << "no entry loses its middle";
  EXPECT_LE(item.right(), list->viewport()->width()) << "and the whole item is in sight";
  ports->hidePopup();
}

// USB Search: CRADLECHECK, then POLLING over a fixture tree, whose DONE waits for the search;
// the list is built again, commport is saved, and OK reports a change though nothing else did.
// The search picked the port, so the device field is emptied as a pick of the user's is, and
// OK clears commdevice.
TEST(DesktopConnectDialog, UsbSearchRefillsThePortsFromTheSearch) {
  SysfsTree tree;
  tree.Uart(0, "serial", 4);
  tree.Usb("ttyUSB0", "cp210x", "CP2102 USB to UART Bridge Controller");
  TempDir dir;
  LoadIni(dir, std::string(kLine) + "commdevice=/dev/ttyS9\r\n");
  const std::string ini = dir / "dockrun.ini";
  serial::SetPollForCradles(true);
  ConnectView view(serial::PortTable{}, nullptr, nullptr);
  view.show();

  bool saw_polling = false;
  WhenShown("CRADLECHECK", [&](QWidget* w) {
    EXPECT_EQ(w->windowTitle(), Q("KRV STARTUP:Cradle search"));
    QCheckBox* poll = Child<QCheckBox>(w, 554);
    ASSERT_NE(poll, nullptr);
    EXPECT_EQ(poll->text(), Q("Poll For Cradles"));
    poll->setChecked(false);
    WhenShown(
        "POLLING",
        [](QWidget* p) { return static_cast<PollingView*>(p)->DoneButton()->isEnabled(); },
        [&](QWidget* p) {
          saw_polling = true;
          auto* polling = static_cast<PollingView*>(p);
          EXPECT_EQ(polling->windowTitle(), Q("KRV STARTUP:Serial connections"));
          EXPECT_EQ(polling->Field(553)->text(), Q("Search Complete"));
          EXPECT_EQ(polling->port(), 2) << "the bridge";
          polling->DoneButton()->click();
        });
    Child<QPushButton>(w, 1)->click();
  });
  // DONE stays disabled until the search ends, and Escape does not close it before.
  view.UsbSearch();
  EXPECT_TRUE(saw_polling);
  EXPECT_FALSE(serial::PollForCradles()) << "CRADLECHECK's OK took the box";
  QComboBox* ports = view.Control<QComboBox>(kPortList);
  EXPECT_EQ(ports->count(), 16);
  EXPECT_EQ(ports->currentText().toStdString(), ports->itemText(1).toStdString());
  EXPECT_EQ(Key(ini, "setup", "commport"), "2");
  EXPECT_EQ(view.Control<QLineEdit>(kDeviceField)->text(), QString());

  // Cancel in CRADLECHECK skips the search.
  WhenShown("CRADLECHECK", [](QWidget* w) { Child<QPushButton>(w, 2)->click(); });
  view.UsbSearch();
  EXPECT_TRUE(QApplication::topLevelWidgets().contains(&view));

  view.Control<QPushButton>(1)->click();
  EXPECT_EQ(view.result(), 1) << "the ports were searched";
  EXPECT_EQ(config::ReadPortMap(ini).commdevice, "");
}

// ---- Burst Config ----

TEST(DesktopBurstConfig, TheDestinationEnablesItsFields) {
  struct Case {
    int destination;  // in burst.ini
    int radio;
    bool server, append;
  } cases[] = {{0, 930, false, false}, {1, 931, false, true}, {2, 932, true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.destination);
    TempDir dir;
    LoadIni(dir, kLine);
    WriteFile(dir / "burst.ini", "[setup]\r\ndestination=" + std::to_string(c.destination) + "\r\n");
    BurstConfigView view(nullptr);
    EXPECT_EQ(view.windowTitle(), Q("Burst Config"));
    for (int id : {900, 901, 902, 910, 911, 920, 921, 930, 931, 932})
      EXPECT_NE(view.Control<QRadioButton>(id), nullptr) << id;
    EXPECT_TRUE(view.Control<QRadioButton>(c.radio)->isChecked());
    auto expect = [&view](bool server, bool append) {
      for (int id : {461, 462, 463}) EXPECT_EQ(view.Control<QLineEdit>(id)->isEnabled(), server) << id;
      EXPECT_EQ(view.Control<QCheckBox>(442)->isEnabled(), server) << "Http Error Retry";
      EXPECT_EQ(view.Control<QLineEdit>(464)->isEnabled(), append) << "File Name";
      EXPECT_EQ(view.Control<QCheckBox>(443)->isEnabled(), append) << "Append To Home Dir";
      EXPECT_TRUE(view.Control<QCheckBox>(441)->isEnabled());
    };
    expect(c.server, c.append);
    // Clicking through the others applies the rule of the one now checked.
    view.Control<QRadioButton>(932)->click();
    expect(true, false);
    view.Control<QRadioButton>(931)->click();
    expect(false, true);
    view.Control<QRadioButton>(930)->click();
    expect(false, false);
  }
}

// Save writes the changed port to the main INI file and the shared settings; through Extended
// that makes the Connect dialog's OK report a change with nothing else changed. Cancel writes
// nothing.
TEST(DesktopBurstConfig, SaveThroughExtendedCountsForTheConnectDialog) {
  for (bool save : {true, false}) {
    SCOPED_TRACE(save ? "Save" : "Cancel");
    TempDir dir;
    LoadIni(dir, std::string(kLine) + "ipport=80\r\n");
    const std::string ini = dir / "dockrun.ini";
    config::ChangeSettings([](config::Settings& s) { s.connect = config::kConnectBurst; });
    const std::string before = ReadFile(ini);
    ConnectView view(serial::PortTable{}, nullptr, nullptr);
    view.show();
    ASSERT_TRUE(view.Control<QPushButton>(kExtendedButton)->isEnabled());
    WhenShown("BurstCfg", [save](QWidget* w) {
      auto* burst = static_cast<BurstConfigView*>(w);
      burst->Control<QRadioButton>(932)->click();
      burst->Control<QLineEdit>(463)->setText("81");
      burst->Control<QPushButton>(save ? 1 : 2)->click();
    });
    view.Extended();
    EXPECT_EQ(Key(ini, "setup", "ipport"), save ? "81" : "80");
    EXPECT_EQ(config::CurrentSettings().ipport, save ? "81" : "80");
    EXPECT_EQ(Key(dir / "burst.ini", "setup", "destination"), save ? "2" : "<absent>");
    if (!save) {
      EXPECT_EQ(ReadFile(ini), before);
    }
    view.Control<QPushButton>(1)->click();
    EXPECT_EQ(view.result(), save ? 1 : 0);
  }
  config::ChangeSettings([](config::Settings& s) { s.connect = 0; });
}

// ---- The Config and IP Test buttons in the running front end ----

TEST(DesktopFrontEnd, ConfigOkThenYesAsksForARestart) {
  SysfsTree tree;
  tree.Uart(0, "serial", 4);
  TempDir dir;
  LoadIni(dir, kLine);
  const std::string ini = dir / "dockrun.ini";
  config::Startup().idle_mode = false;
  ui::ProcessRequests().stop = 0;
  ui::ProcessRequests().exit = 0;
  ui::ProcessRequests().restart = 0;
  sigset_t ends;
  sigemptyset(&ends);
  sigaddset(&ends, SIGUSR2);
  pthread_sigmask(SIG_BLOCK, &ends, nullptr);
  std::unique_ptr<DesktopFrontEnd> front = DesktopFrontEnd::Open(ends, 0);
  ASSERT_NE(front, nullptr);
  ui::Window& w = front->Window();
  shell::MainWindowLogic logic(
      w,
      [] {
        ui::WaitForStop(std::chrono::seconds(60));
        return ui::kEndCommand;
      },
      std::chrono::milliseconds(50));
  logic.Initialise();
  MainView& view = front->desktop_window().view();

  bool asked = false;
  QTimer::singleShot(0, &view, [&] {
    EXPECT_TRUE(view.Button(kIpTestButton)->isEnabled());
    ASSERT_TRUE(view.Button(kConfigButton)->isEnabled());
    WhenShown("Connect", [&](QWidget* connect) {
      Child<QRadioButton>(connect, 404)->click();  // 19200
      WhenShown("question", [&](QWidget* q) {
        auto* box = static_cast<QMessageBox*>(q);
        asked = box->text() == Q("Restart Communications?");
        box->button(QMessageBox::Yes)->click();
      });
      Child<QPushButton>(connect, 1)->click();
    });
    view.Button(kConfigButton)->click();
  });
  // The restart stops the worker, whose end command ends this run.
  EXPECT_EQ(front->Run(logic), 0);
  EXPECT_TRUE(asked);
  EXPECT_EQ(ui::ProcessRequests().restart, 1);
  EXPECT_EQ(Key(ini, "setup", "baudrate"), "19200");
  bool restarting = false;
  for (const std::string& line : w.ListLines()) restarting |= line == "Restarting Communications..";
  EXPECT_TRUE(restarting);
  ui::ProcessRequests().restart = 0;
}

// ---- The first start and a line that does not start, through the dialogs ----

// Blocks the end signal of these runs in the window thread, which takes it through the
// front end's signalfd; it is sent to this thread alone.
sigset_t EndSignal() {
  sigset_t ends;
  sigemptyset(&ends);
  sigaddset(&ends, SIGUSR2);
  pthread_sigmask(SIG_BLOCK, &ends, nullptr);
  return ends;
}

void ResetRequests() {
  config::Startup().idle_mode = false;
  ui::ProcessRequests().stop = 0;
  ui::ProcessRequests().exit = 0;
  ui::ProcessRequests().restart = 0;
}

// An empty home on a PC with a CP210x cradle: CRADLECHECK (the default line is IRDA), POLLING,
// then Connect with the bridge's port, whose OK writes the file and lets the worker start.
// Cancel in CRADLECHECK ends the run with nothing written and no worker.
TEST(DesktopFirstStart, GoesThroughTheCradleDialogsAndConnect) {
  const sigset_t ends = EndSignal();
  for (bool cancel : {false, true}) {
    SCOPED_TRACE(cancel ? "Cancel in CRADLECHECK" : "OK throughout");
    ResetRequests();
    SysfsTree tree;
    tree.Uart(0, "serial", 4);
    tree.Usb("ttyUSB0", "cp210x", "CP2102 USB to UART Bridge Controller",
             "usb-Silicon_Labs_CP2102-if00-port0");
    TempDir home;
    config::Startup().home = home.path();
    config::Startup().debug_level = 1;
    config::ChangeSettings([](config::Settings& s) { s = config::Settings(); });
    const std::string ini = home / "dockrun.ini";
    std::unique_ptr<DesktopFrontEnd> front = DesktopFrontEnd::Open(ends, 0);
    ASSERT_NE(front, nullptr);
    std::atomic<int> runs{0};
    shell::MainWindowLogic logic(
        front->Window(),
        [&runs] {
          ++runs;
          ui::WaitForStop(std::chrono::seconds(60));
          return ui::kEndCommand;
        },
        std::chrono::milliseconds(50));
    std::string shown;
    WhenShown("CRADLECHECK", [&](QWidget* w) {
      shown += "CRADLECHECK ";
      if (cancel) {
        Child<QPushButton>(w, 2)->click();
        return;
      }
      WhenShown(
          "POLLING",
          [](QWidget* p) { return static_cast<PollingView*>(p)->DoneButton()->isEnabled(); },
          [&](QWidget* p) {
            shown += "POLLING ";
            WhenShown("Connect", [&](QWidget* c) {
              shown += "Connect";
              auto* connect = static_cast<ConnectView*>(c);
              EXPECT_TRUE(connect->Control<QComboBox>(kPortList)->currentText().startsWith(
                  "COM2 (CP2102"))
                  << "opens with the bridge's port";
              Child<QRadioButton>(c, 408)->click();  // 115200
              Child<QPushButton>(c, 1)->click();
            });
            static_cast<PollingView*>(p)->DoneButton()->click();
          });
      Child<QPushButton>(w, 1)->click();
    });
    logic.Initialise(front->FirstStart());
    MainView& view = front->desktop_window().view();
    if (!cancel) {
      QTimer::singleShot(0, &view, [&] {
        EXPECT_TRUE(WaitUntil([&] { return runs.load() == 1; }));
        pthread_kill(pthread_self(), SIGUSR2);
      });
    }
    EXPECT_EQ(front->Run(logic), 0);
    EXPECT_EQ(shown, cancel ? "CRADLECHECK " : "CRADLECHECK POLLING Connect");
    EXPECT_EQ(runs.load(), cancel ? 0 : 1);
    if (cancel) {
      EXPECT_NE(::access(ini.c_str(), F_OK), 0) << "nothing written";
      continue;
    }
    EXPECT_TRUE(shell::MainIniUsable(ini));
    EXPECT_EQ(Key(ini, "setup", "commport"), "2");
    EXPECT_EQ(Key(ini, "setup", "baudrate"), "115200");
    EXPECT_EQ(Key(ini, "setup", "connect"), "irda");
    EXPECT_EQ(Key(ini, "ports", "com02"), tree.by_id("usb-Silicon_Labs_CP2102-if00-port0"));
    bool creating = false;
    for (const std::string& line : front->Window().ListLines())
      creating |= line == "Creating Config File " + ini;
    EXPECT_TRUE(creating);
  }
  ResetRequests();
}

// A line whose port does not open: the real worker offers the Connect dialog, then the restart
// question; Yes starts a worker that reads what the dialog saved. The end signal while the
// dialog is open closes it, and the question after it is answered No, so the run ends.
TEST(DesktopFrontEnd, ALineThatDoesNotStartOffersConnectThenARestart) {
  const sigset_t ends = EndSignal();
  ResetRequests();
  TempDir dir;
  const std::string ini = dir / "dockrun.ini";
  LoadIni(dir, "commport=1\r\nconnect=direct\r\nbaudrate=9600\r\nlogfile=OFF\r\n[ports]\r\ncom01=" +
                   dir / "nodevice" + "\r\n");
  std::unique_ptr<DesktopFrontEnd> front = DesktopFrontEnd::Open(ends, 0);
  ASSERT_NE(front, nullptr);
  ui::SetMainWindow(&front->Window());  // the real worker waits for the main window
  shell::MainWindowLogic logic(front->Window(), shell::WorkerFrame,
                               std::chrono::milliseconds(50));
  int connects = 0, questions = 0, messages = 0;
  std::string baud_shown;
  // Each failure shows its message first, on top; Connect opens once it is dismissed.
  std::function<void(QWidget*)> on_message = [&](QWidget* m) {
    ++messages;
    auto* box = static_cast<QMessageBox*>(m);
    EXPECT_EQ(box->text(), Q("COMM OPEN FAILED"));
    EXPECT_EQ(connects, messages - 1) << "the message comes before its Connect dialog";
    EXPECT_EQ(QApplication::activeModalWidget(), box) << "the message is on top";
    box->button(QMessageBox::Ok)->click();
    if (messages < 2) WhenShown("message", on_message);
  };
  WhenShown("message", on_message);
  std::function<void(QWidget*)> on_connect = [&](QWidget* c) {
    ++connects;
    EXPECT_EQ(connects, messages) << "one message per failure, read before Connect";
    for (QMessageBox* open : c->parentWidget()->findChildren<QMessageBox*>("message"))
      EXPECT_FALSE(open->isVisible()) << "no message left under the Connect dialog";
    baud_shown = front->Window().Text(ui::kBaudLabel);
    if (connects == 1) {
      Child<QRadioButton>(c, 404)->click();  // 19200
      WhenShown("question", [&](QWidget* q) {
        ++questions;
        auto* box = static_cast<QMessageBox*>(q);
        EXPECT_EQ(box->text(), Q("Restart Communications?"));
        box->button(QMessageBox::Yes)->click();
        WhenShown("Connect", on_connect);
      });
      Child<QPushButton>(c, 1)->click();
    } else {
      pthread_kill(pthread_self(), SIGUSR2);
    }
  };
  WhenShown("Connect", on_connect);
  logic.Initialise();
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(front->Run(logic), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  EXPECT_EQ(connects, 2);
  EXPECT_EQ(messages, 2);
  EXPECT_EQ(questions, 1) << "the second question came after the end and was answered No";
  EXPECT_EQ(Key(ini, "setup", "baudrate"), "19200");
  EXPECT_EQ(baud_shown, "BAUDRATE: 19200") << "the restarted worker loaded the saved rate";
  ui::SetMainWindow(nullptr);
  ResetRequests();
}

// commdevice naming a device that is not there: the window names that device where the port
// is shown (the port number, 12, would mislead), and the Connect dialog offered after the
// failure shows it in its device field. The device typed there is saved, and the restarted
// line opens it: the port label, Info and the COMMPORT line name it. Exit ends the run.
TEST(DesktopFrontEnd, TheDeviceInUseIsShownAndMendedInConnect) {
  const sigset_t ends = EndSignal();
  ResetRequests();
  testing_support::PtyPair line;
  TempDir dir;
  const std::string ini = dir / "dockrun.ini";
  const std::string missing = dir / "nodevice";
  LoadIni(dir, "commport=12\r\nconnect=direct\r\nbaudrate=9600\r\ninterchardelay=30\r\n"
               "logfile=OFF\r\ncommdevice=" + missing + "\r\n");
  std::unique_ptr<DesktopFrontEnd> front = DesktopFrontEnd::Open(ends, 0);
  ASSERT_NE(front, nullptr);
  ui::SetMainWindow(&front->Window());  // the real worker waits for the main window
  shell::MainWindowLogic logic(front->Window(), shell::WorkerFrame,
                               std::chrono::milliseconds(50));
  MainView& view = front->desktop_window().view();
  const std::string slave = line.slave_path();

  std::string label_at_failure, device_shown;
  WhenShown("message", [](QWidget* m) {
    static_cast<QMessageBox*>(m)->button(QMessageBox::Ok)->click();
  });
  WhenShown("Connect", [&](QWidget* c) {
    label_at_failure = front->Window().Text(ui::kComportLabel);
    QLineEdit* device = Child<QLineEdit>(c, kDeviceField);
    if (!device) {
      ADD_FAILURE() << "no device field";
      pthread_kill(pthread_self(), SIGUSR2);
      return;
    }
    device_shown = device->text().toStdString();
    device->setText(Q(slave));
    WhenShown("question", [](QWidget* q) {
      static_cast<QMessageBox*>(q)->button(QMessageBox::Yes)->click();
    });
    Child<QPushButton>(c, 1)->click();
  });

  // Once the restarted line is ready: what the window, Info and the list show; then Exit.
  std::string label_shown, info_shown;
  std::vector<std::string> list_lines;
  QTimer ready;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  QObject::connect(&ready, &QTimer::timeout, [&] {
    const bool restarted = !device_shown.empty() &&
                           front->Window().Text(ui::kStatusBox) == "READY     ";
    if (!restarted) {
      if (std::chrono::steady_clock::now() > deadline) {
        ready.stop();
        ADD_FAILURE() << "the restarted line never became ready";
        pthread_kill(pthread_self(), SIGUSR2);
      }
      return;
    }
    ready.stop();
    label_shown = view.Label(ui::kComportLabel)->text().toStdString();
    list_lines = front->Window().ListLines();
    QDialog* info = OpenInfoDialog(&view);
    info_shown = info->findChild<QPlainTextEdit*>("text")->toPlainText().toStdString();
    info->findChild<QPushButton*>("1")->click();
    view.Button(kExitButton)->click();
  });
  ready.start(20);
  logic.Initialise();
  EXPECT_EQ(front->Run(logic), 0);
  ui::SetMainWindow(nullptr);
  ResetRequests();

  EXPECT_EQ(label_at_failure, "COMPORT:  " + missing);
  EXPECT_EQ(device_shown, missing);
  EXPECT_EQ(Key(ini, "setup", "commdevice"), slave);
  EXPECT_EQ(label_shown, "COMPORT:  " + slave);
  EXPECT_NE(info_shown.find("Comport = " + slave + "\n"), std::string::npos) << info_shown;
  bool logged = false;
  for (const std::string& l : list_lines)
    logged |= l.size() >= slave.size() + 11 &&
              l.compare(l.size() - slave.size() - 11, std::string::npos, "COMMPORT = " + slave) == 0;
  EXPECT_TRUE(logged) << "the COMMPORT line names the device";
}

// Idle (-S) no line starts, but the window shows what the INI file says: the settings labels
// and check boxes, Info (connect type, log file, working dir) and the Connect dialog opened by
// Config, instead of the defaults the window began with (IRDA, no log file, no working dir).
TEST(DesktopFrontEnd, IdleModeShowsTheIniFilesSettings) {
  const sigset_t ends = EndSignal();
  ResetRequests();
  TempDir dir;
  const std::string yard = dir / "yard/";
  ASSERT_EQ(::mkdir(yard.c_str(), 0755), 0);
  config::Startup().home = dir.path();
  config::Startup().debug_level = 1;
  config::ChangeSettings([](config::Settings& s) { s = config::Settings(); });
  WriteFile(dir / "dockrun.ini", "[setup]\r\ncommport=4\r\nbaudrate=19200\r\nconnect=direct\r\n"
                                 "logfile=APPEND\r\nworkdir=" + yard + "\r\n");
  config::Startup().idle_mode = true;
  std::unique_ptr<DesktopFrontEnd> front = DesktopFrontEnd::Open(ends, 0);
  ASSERT_NE(front, nullptr);
  ui::Window& w = front->Window();
  ui::SetMainWindow(&w);  // the real worker waits for the main window
  shell::MainWindowLogic logic(w, shell::WorkerFrame, std::chrono::milliseconds(50));
  logic.Initialise();
  MainView& view = front->desktop_window().view();
  QString info;
  bool direct = false, logfile = false;
  QTimer::singleShot(0, &view, [&] {
    // Failures here go on to Exit: the idle worker ends only then.
    // The worker sets the labels one after another: all of them are waited for.
    auto shown = [&] {
      return view.Label(ui::kComportLabel)->text() == "COMPORT:  4" &&
             view.Label(ui::kBaudLabel)->text() == "BAUDRATE: 19200" &&
             view.Label(ui::kConnectLabel)->text() == "CONNECT:  DIRECT" &&
             view.Check(ui::kLogFileBox)->isChecked();
    };
    EXPECT_TRUE(WaitUntil(shown));
    EXPECT_EQ(view.Label(ui::kComportLabel)->text().toStdString(), "COMPORT:  4");
    EXPECT_EQ(view.Label(ui::kBaudLabel)->text().toStdString(), "BAUDRATE: 19200");
    EXPECT_EQ(view.Label(ui::kConnectLabel)->text().toStdString(), "CONNECT:  DIRECT");
    EXPECT_TRUE(view.Check(ui::kLogFileBox)->isChecked());
    view.Button(kInfoButton)->click();
    QDialog* dialog = nullptr;
    EXPECT_TRUE(WaitUntil([&] { return (dialog = view.findChild<QDialog*>("info")) != nullptr; }));
    if (dialog) {
      info = dialog->findChild<QPlainTextEdit*>("text")->toPlainText();
      dialog->findChild<QPushButton*>("1")->click();
    }
    WhenShown("Connect", [&](QWidget* c) {
      direct = Child<QRadioButton>(c, 420)->isChecked();
      logfile = Child<QCheckBox>(c, 443)->isChecked();
      Child<QPushButton>(c, 2)->click();
      view.Button(kExitButton)->click();
    });
    view.Button(kConfigButton)->click();
  });
  EXPECT_EQ(front->Run(logic), 0);
  const std::string lines[] = {"Comport = 4\n", "Baud    = 19200\n", "Connect  = Direct\n",
                               "Working Dir = " + yard + "\n",
                               "Append LogFile = " + dir.path() + "dockrun.log\n"};
  for (const std::string& line : lines)
    EXPECT_TRUE(info.contains(Q(line))) << line << "\n" << info.toStdString();
  EXPECT_TRUE(direct) << "Connect opens with the INI file's connect type";
  EXPECT_TRUE(logfile) << "Connect opens with the log file on";
  for (const std::string& line : w.ListLines())
    EXPECT_NE(line, "Starting Communications") << "idle: no line starts";
  ui::SetMainWindow(nullptr);
  config::SetLogFile("", config::kLogOff);
  ResetRequests();
}

// A line that ends by itself ends the program, but not without a word: the log line that
// says why is shown in a box over the still open window, its caption the kind of failure;
// the window closes once the box is read, or at once on Exit or the end signal while it is
// open. A direct line whose device goes
// tells "LINE LOST: Input/output error"; a line that does not start, answered No, tells the
// open's error after its COMM OPEN FAILED, Connect and question.
TEST(DesktopFrontEnd, ALineThatEndsByItselfSaysWhyBeforeTheWindowCloses) {
  enum Dismiss { kOk, kEndSignal, kExit };
  struct Case {
    const char* name;
    bool lost;  // the device goes once the line is ready; else there is none to open
    Dismiss dismiss;
  } cases[] = {{"lost, OK", true, kOk},
               {"lost, end signal", true, kEndSignal},
               {"lost, Exit", true, kExit},
               {"not started, No", false, kOk}};
  const sigset_t ends = EndSignal();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetRequests();
    TempDir dir;
    testing_support::PtyPair pty;
    LoadIni(dir, "commport=1\r\nconnect=direct\r\nlogfile=OFF\r\n[ports]\r\ncom01=" +
                     (c.lost ? pty.slave_path() : dir / "nodevice") + "\r\n");
    std::unique_ptr<DesktopFrontEnd> front = DesktopFrontEnd::Open(ends, 0);
    ASSERT_NE(front, nullptr);
    ui::Window& w = front->Window();
    ui::SetMainWindow(&w);  // the real worker waits for the main window
    shell::MainWindowLogic logic(w, shell::WorkerFrame, std::chrono::milliseconds(50));
    MainView& view = front->desktop_window().view();
    // The error line the log wrote last before the reason came: what the box must say.
    auto last_error = [&w] {
      std::string text;
      for (const std::string& line : w.ListLines())
        if (line.rfind("ERR:", 0) == 0) text = line;
      return text;
    };
    std::string reason, caption, logged;
    bool window_open = false, on_top = false;
    std::chrono::steady_clock::time_point dismissed;
    std::function<void(QWidget*)> on_reason = [&](QWidget* m) {
      auto* box = static_cast<QMessageBox*>(m);
      reason = box->text().toStdString();
      caption = box->windowTitle().toStdString();
      logged = last_error();
      window_open = view.isVisible();
      on_top = QApplication::activeModalWidget() == box;
      dismissed = std::chrono::steady_clock::now();
      switch (c.dismiss) {
        case kOk: box->button(QMessageBox::Ok)->click(); break;
        case kEndSignal: pthread_kill(pthread_self(), SIGUSR2); break;
        case kExit: view.Button(kExitButton)->click(); break;
      }
    };
    if (c.lost) {
      QTimer::singleShot(0, &view, [&] {
        EXPECT_TRUE(WaitUntil([&] { return w.Text(ui::kStatusBox) == "READY     "; }));
        WhenShown("message", on_reason);
        pty.CloseMaster();
      });
    } else {
      WhenShown("message", [&](QWidget* m) {
        static_cast<QMessageBox*>(m)->button(QMessageBox::Ok)->click();  // COMM OPEN FAILED
        WhenShown("Connect", [&](QWidget* connect) {
          WhenShown("question", [&](QWidget* q) {
            WhenShown("message", on_reason);
            static_cast<QMessageBox*>(q)->button(QMessageBox::No)->click();
          });
          Child<QPushButton>(connect, 2)->click();
        });
      });
    }
    logic.Initialise();
    EXPECT_EQ(front->Run(logic), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - dismissed, std::chrono::seconds(2))
        << "the window closes as soon as the box is done with";
    if (c.lost) {
      EXPECT_EQ(reason, "LINE LOST: Input/output error");
    }
    EXPECT_NE(reason, "");
    EXPECT_EQ(caption, reason.substr(0, reason.find(':'))) << "the kind of failure";
    EXPECT_NE(logged.find(reason), std::string::npos) << "the log line's own text: " << logged;
    EXPECT_TRUE(window_open) << "shown before the window closes";
    EXPECT_TRUE(on_top);
    ui::SetMainWindow(nullptr);
  }
  ResetRequests();
}

}  // namespace
}  // namespace desktop
