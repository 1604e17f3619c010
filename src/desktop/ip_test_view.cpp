/*
 * Shows the connection test dialog and runs its test on a thread of its own, so the window stays
 * usable meanwhile. Choosing a kind goes through logic_, which then decides the port and which
 * controls are enabled. Test copies the fields into logic_, gives the thread a copy of that, and
 * the result comes back as a queued call that opens a message box. Cancel and the destructor fire
 * the shared wake source to end a running test, and the destructor then joins the thread.
 */
#include "desktop/ip_test_view.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMetaObject>
#include <QPushButton>
#include <QRadioButton>

#include "config/settings.h"
#include "desktop/controls.h"
#include "desktop/main_view.h"

namespace desktop {
namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }
std::string S(const QString& text) { return text.toStdString(); }

}  // namespace

IpTestView::IpTestView(const std::string& inipath, QWidget* parent)
    : QDialog(parent), logic_(inipath) {
  setObjectName("IPTest");
  setWindowTitle("IP Test");
  QFont font("Helvetica");
  font.setPointSize(8);
  setFont(font);
  DialogUnits du(*this);
  setFixedSize(du.Size(200, 220));

  auto group = [&](const char* title, QRect at) {
    auto* box = new QGroupBox(title, this);
    box->setGeometry(at);
    // The controls are children of the dialog, not of the box, since lookups by id search direct
    // children only; the frame therefore has to lie beneath them.
    box->lower();
  };
  group("Connect", du.Rect(5, 5, 190, 40));
  group("HOST", du.Rect(5, 50, 190, 130));

  kinds_ = new QButtonGroup(this);
  struct Kind {
    shell::TestKind kind;
    int id;
    const char* text;
    QRect at;
  };
  for (const Kind& k : {Kind{shell::TestKind::kFtp, shell::kIpTestFtp, "FTP", du.Rect(10, 15, 50, 10)},
                        Kind{shell::TestKind::kIpServer, shell::kIpTestIpServer, "IP SERVER",
                             du.Rect(10, 27, 50, 10)},
                        Kind{shell::TestKind::kHttp, shell::kIpTestHttp, "HTTP",
                             du.Rect(95, 15, 50, 10)}}) {
    auto* radio = new QRadioButton(k.text, this);
    radio->setObjectName(QString::number(k.id));
    PlaceFitting(*radio, k.at);
    // The enum value doubles as the button id: a click hands it back to Select, which finds the
    // button by the same number.
    kinds_->addButton(radio, static_cast<int>(k.kind));
  }
  // idClicked comes from user clicks only, so the setChecked in Select does not call Select again.
  QObject::connect(kinds_, &QButtonGroup::idClicked, this,
                   [this](int kind) { Select(static_cast<shell::TestKind>(kind)); });

  struct Edit {
    int id;
    const char* label;
    int y, w;
    const std::string& text;
  };
  for (const Edit& e : {Edit{shell::kIpTestHost, "Host", 60, 110, logic_.host},
                        Edit{shell::kIpTestUser, "User", 75, 80, logic_.user},
                        Edit{shell::kIpTestPassword, "Password", 90, 80, logic_.password},
                        Edit{shell::kIpTestPort, "Port", 105, 40, logic_.port},
                        Edit{shell::kIpTestCwd, "Cwd", 120, 70, logic_.cwd}}) {
    auto* label = new QLabel(e.label, this);
    label->setGeometry(du.Rect(10, e.y, 44, 10));
    auto* edit = new QLineEdit(Q(e.text), this);
    edit->setObjectName(QString::number(e.id));
    edit->setGeometry(du.Rect(55, e.y, e.w, 12));
    label->setBuddy(edit);
  }
  // Masks the display only; text() still gives StartTest the password as typed.
  Field(shell::kIpTestPassword)->setEchoMode(QLineEdit::Password);

  passive_ = new QCheckBox("Passive Mode", this);
  passive_->setObjectName(QString::number(shell::kIpTestPassive));
  passive_->setGeometry(du.Rect(10, 140, 80, 10));
  listing_ = new QCheckBox("Get Dir Listing", this);
  listing_->setObjectName(QString::number(shell::kIpTestListing));
  listing_->setGeometry(du.Rect(10, 155, 80, 10));

  test_ = Button(*this, 1, "Test", du.Rect(30, 190, 60, 14), true);
  QObject::connect(test_, &QPushButton::clicked, this, [this] { StartTest(); });
  QPushButton* cancel = Button(*this, 2, "Cancel", du.Rect(110, 190, 60, 14), false);
  QObject::connect(cancel, &QPushButton::clicked, this, [this] {
    EndTest();
    reject();
  });

  // Comes last because Select uses the port and password fields and both check boxes, which must
  // exist by then.
  Select(logic_.kind());
}

IpTestView::~IpTestView() {
  // The thread reports to this dialog; a report still queued dies with it. Its test ends at
  // once on the wake, so the join does not wait for a server.
  EndTest();
  // The thread uses this until its report is queued, and destroying a std::thread that is still
  // joinable would terminate the program.
  if (thread_.joinable()) thread_.join();
}

void IpTestView::EndTest() {
  // Null until the first test has started.
  if (cancel_) cancel_->Fire();
}

QLineEdit* IpTestView::Field(int id) const {
  // Gives nullptr for an unknown id, and callers use the result unchecked, so pass only ids from
  // the constructor's edit table.
  return findChild<QLineEdit*>(QString::number(id), Qt::FindDirectChildrenOnly);
}

void IpTestView::Select(shell::TestKind kind) {
  logic_.Select(kind);
  kinds_->button(static_cast<int>(kind))->setChecked(true);
  // Typed text reaches logic_ only in StartTest, so a port edited since then is replaced here by
  // the one logic_ holds.
  Field(shell::kIpTestPort)->setText(Q(logic_.port));
  Field(shell::kIpTestPassword)->setEnabled(logic_.PasswordEnabled());
  passive_->setEnabled(logic_.PassiveEnabled());
  listing_->setEnabled(logic_.ListingEnabled());
}

void IpTestView::StartTest() {
  if (testing()) return;
  // Assigning to a joinable std::thread would terminate the program, so the finished one is joined
  // before thread_ is reused.
  if (thread_.joinable()) thread_.join();  // the last test, ended and shown
  logic_.host = S(Field(shell::kIpTestHost)->text());
  logic_.user = S(Field(shell::kIpTestUser)->text());
  logic_.password = S(Field(shell::kIpTestPassword)->text());
  logic_.port = S(Field(shell::kIpTestPort)->text());
  logic_.cwd = S(Field(shell::kIpTestCwd)->text());
  logic_.passive = passive_->isChecked();
  logic_.listing = listing_->isChecked();
  test_->setEnabled(false);
  shown_ = false;
  // The thread works on its own copy; the fields may be edited meanwhile.
  cancel_ = std::make_shared<io::WakeSource>();
  // The captured shared pointer keeps the wake source alive for as long as the test uses it.
  thread_ = std::thread([this, test = logic_, cancel = cancel_] {
    shell::TestOutcome outcome = test.Test(cancel->wake());
    QMetaObject::invokeMethod(
        this, [this, outcome] { ShowOutcome(outcome); }, Qt::QueuedConnection);
  });
}

void IpTestView::ShowOutcome(const shell::TestOutcome& outcome) {
  shown_ = true;
  test_->setEnabled(true);
  QString text = Q(outcome.text);
  text.replace("\r\n", "\n");
  auto* box = new QMessageBox(outcome.warning ? QMessageBox::Warning : QMessageBox::NoIcon,
                              Q(outcome.caption), text, QMessageBox::Ok | QMessageBox::Cancel,
                              this);
  box->setObjectName("outcome");
  box->setAttribute(Qt::WA_DeleteOnClose);
  if (outcome.focus != 0) {
    // The outcome names a control by id, 0 for none; it gets the focus when the box finishes,
    // whichever button was pressed.
    if (QWidget* control = findChild<QWidget*>(QString::number(outcome.focus)))
      QObject::connect(box, &QMessageBox::finished, control,
                       [control] { control->setFocus(Qt::OtherFocusReason); });
  }
  box->open();
}

// The dialog deletes itself on close, so the returned pointer must not be used after that.
IpTestView* OpenIpTestDialog(QWidget* parent) {
  auto* dialog = new IpTestView(config::CurrentSettings().inipath, parent);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowModality(Qt::WindowModal);
  dialog->open();
  return dialog;
}

}  // namespace desktop
