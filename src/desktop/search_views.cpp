/*
 * Builds the two cradle dialogs and carries a running search's reports to the window thread. The
 * first dialog turns its check box and the pressed button into its result code. The polling dialog
 * starts its search from a zero timer; the search calls back through ShowField and SearchDone,
 * which only queue work, so the widgets are touched on the window thread alone. DONE's enabled
 * state marks the end: until SearchDone's queued call sets it, reject does nothing.
 */
#include "desktop/search_views.h"

#include <QCheckBox>
#include <QGuiApplication>
#include <QLabel>
#include <QMetaObject>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include "desktop/caption_width.h"
#include "shell/port_search.h"

namespace desktop {

void CentreOnDesktop(QWidget& dialog) {
  QScreen* screen = dialog.parentWidget() ? dialog.parentWidget()->screen()
                                          : QGuiApplication::primaryScreen();
  if (!screen) return;
  // The size must be settled before the move, as the centre is worked out from it: in an area of
  // 1000 pixels from x = 0, a dialog 200 wide lands at 499 - 100 = 399.
  dialog.adjustSize();
  QRect area = screen->availableGeometry();
  dialog.move(area.center() - QPoint(dialog.width() / 2, dialog.height() / 2));
}

CradleCheckView::CradleCheckView(QWidget* parent) : QDialog(parent) {
  setObjectName("CRADLECHECK");
  setWindowTitle("KRV STARTUP:Cradle search");
  auto* layout = new QVBoxLayout(this);
  poll_ = new QCheckBox("Poll For Cradles", this);
  poll_->setObjectName("554");
  layout->addWidget(poll_);
  auto* buttons = new QHBoxLayout;
  auto* ok = new QPushButton("OK", this);
  ok->setObjectName("1");
  ok->setDefault(true);
  auto* cancel = new QPushButton("Cancel", this);
  cancel->setObjectName("2");
  cancel->setAutoDefault(false);
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  layout->addLayout(buttons);
  // The dialog's few controls would leave it narrower than its caption.
  FitCaption(*this);
  QObject::connect(ok, &QPushButton::clicked, this,
                   [this] { done(shell::CradleCheckEnd(true, poll_->isChecked())); });
  QObject::connect(cancel, &QPushButton::clicked, this,
                   [this] { done(shell::CradleCheckEnd(false, poll_->isChecked())); });
  CentreOnDesktop(*this);
}

PollingView::PollingView(QWidget* parent) : QDialog(parent) {
  setObjectName("POLLING");
  setWindowTitle("KRV STARTUP:Serial connections");
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel("Checking for serial connections", this));
  for (int id : {551, 552, 553}) {
    auto* field = new QLabel(this);
    field->setObjectName(QString::number(id));
    field->setMinimumWidth(220);
    layout->addWidget(field);
  }
  done_ = new QPushButton("DONE", this);
  done_->setObjectName("1");  // the dialog's OK
  done_->setEnabled(false);
  layout->addWidget(done_);
  QObject::connect(done_, &QPushButton::clicked, this, &QDialog::accept);
  FitCaption(*this);
  CentreOnDesktop(*this);
  // The start command: the search begins once the dialog is shown and its loop runs.
  QTimer::singleShot(0, this, [this] {
    // The base is private, so the conversion to SearchWindow has to happen here inside the class;
    // std::make_unique could not make it.
    serial::SearchWindow& window = *this;
    search_ = std::make_unique<shell::PollingSearch>(window);
  });
}

PollingView::~PollingView() {
  // The search writes to this window: it ends before the widgets go.
  search_.reset();
}

QLabel* PollingView::Field(int id) const {
  return findChild<QLabel*>(QString::number(id), Qt::FindDirectChildrenOnly);
}

// Gives 0 while the search has not been created yet or is still running.
int PollingView::port() const { return search_ && search_->done() ? search_->port() : 0; }

void PollingView::reject() {
  if (done_->isEnabled()) QDialog::reject();
}

void PollingView::ShowField(int id, const std::string& text) {
  // The lambda holds its own copy of the text, because the caller's string may be gone when the
  // window thread runs it.
  QMetaObject::invokeMethod(
      this,
      [this, id, shown = QString::fromStdString(text)] {
        if (QLabel* field = Field(id)) field->setText(shown);
        // A cradle's friendly name is long: the dialog grows to show it whole.
        if (sizeHint().width() > width()) CentreOnDesktop(*this);
      },
      Qt::QueuedConnection);
}

void PollingView::SearchDone() {
  // Calls queued from one thread to the same receiver run in order, so field texts sent earlier
  // cannot overwrite "Search Complete" afterwards.
  QMetaObject::invokeMethod(
      this,
      [this] {
        done_->setEnabled(true);
        if (QLabel* field = Field(553)) field->setText("Search Complete");
      },
      Qt::QueuedConnection);
}

}  // namespace desktop
