#include "desktop/desktop_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QCoreApplication>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QMetaObject>
#include <QPalette>
#include <QThread>

#include "config/settings.h"
#include "desktop/progress_view.h"

namespace desktop {
namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }

// Message box texts use CR LF line breaks.
QString BoxText(const std::string& text) {
  QString shown = Q(text);
  shown.replace("\r\n", "\n");
  return shown;
}

}  // namespace

DesktopWindow::DesktopWindow(bool compact) : view_(std::make_unique<MainView>(compact)) {}

DesktopWindow::~DesktopWindow() {
  EndQuestions();
  // Deletes the strip and every box with it; queued calls still pending die with it.
  view_.reset();
}

bool DesktopWindow::OnWindowThread() const { return QThread::currentThread() == view_->thread(); }

void DesktopWindow::Apply(std::function<void()> apply) {
  if (OnWindowThread())
    apply();
  else
    QMetaObject::invokeMethod(view_.get(), std::move(apply), Qt::QueuedConnection);
}

void DesktopWindow::SetText(int id, const std::string& text) {
  MemoryWindow::SetText(id, text);
  Apply([this, id] { ApplyText(id); });
}

// Shows the latest text of the control, so calls that queued up only repeat it.
void DesktopWindow::ApplyText(int id) {
  QString text = Q(MemoryWindow::Text(id));
  if (id == ui::kStatusBox) {
    view_->StatusBox()->setText(text);
    return;
  }
  QLabel* label = view_->Label(id);
  if (!label) return;
  // A transfer's line ("FTP RECV: NAME : SIZE") that is wider than its place loses the middle
  // of the name, so that the kind and the size stay in sight; the whole text is the tooltip.
  // A long device path in the port label (a /dev/serial/by-id link) keeps both its ends so.
  if (id == ui::kMessageLine || id == ui::kComportLabel) {
    const QString fitted = label->fontMetrics().elidedText(text, Qt::ElideMiddle, label->width());
    label->setToolTip(fitted == text ? QString() : text);
    text = fitted;
  }
  label->setText(text);
  // The message line is blue while the line is a burst receive. A worker's settings load
  // writes the connect label, so a restart into or out of burst recolours it at once.
  if (id == ui::kMessageLine || id == ui::kConnectLabel) ColourMessageLine();
}

void DesktopWindow::ColourMessageLine() {
  QLabel* label = view_->Label(ui::kMessageLine);
  if (!label) return;
  QPalette palette = label->palette();
  const bool burst = config::CurrentSettings().connect == config::kConnectBurst;
  palette.setColor(QPalette::WindowText,
                   burst ? QColor(0, 0, 255) : view_->palette().color(QPalette::WindowText));
  label->setPalette(palette);
}

void DesktopWindow::SetCheck(int id, bool on) {
  MemoryWindow::SetCheck(id, on);
  Apply([this, id] {
    if (QCheckBox* box = view_->Check(id)) box->setChecked(MemoryWindow::Checked(id));
  });
}

void DesktopWindow::SetCaption(const std::string& caption) {
  MemoryWindow::SetCaption(caption);
  Apply([this] { view_->setWindowTitle(Q(MemoryWindow::Caption())); });
}

void DesktopWindow::AddListLine(const std::string& line) {
  MemoryWindow::AddListLine(line);
  Apply([this, line] {
    QListWidget* list = view_->List();
    list->addItem(Q(line));
    while (list->count() > ui::ActivityList::kMaxEntries) delete list->takeItem(0);
    list->setCurrentRow(list->count() - 1);
    list->scrollToBottom();
  });
}

void DesktopWindow::ClearList() {
  MemoryWindow::ClearList();
  Apply([this] { view_->List()->clear(); });
}

void DesktopWindow::SetProgress(const ui::ProgressStrip& strip) {
  MemoryWindow::SetProgress(strip);
  Apply([this] { ApplyProgress(); });
}

void DesktopWindow::ApplyProgress() {
  ui::ProgressStrip strip = MemoryWindow::Progress();
  if (!strip.shown) {
    delete strip_;
    strip_ = nullptr;
    strip_refused_ = false;
    return;
  }
  if (!strip_ && !strip_refused_) {
    // Made at the start of a transfer, and only when the window has room for it.
    if (view_->width() < ProgressView::kMinParentWidth) {
      strip_refused_ = true;
      return;
    }
    strip_ = new ProgressView(view_.get());
    strip_->show();
  }
  if (strip_) strip_->Show(strip);
}

void DesktopWindow::MessageBox(const std::string& text, const std::string& caption) {
  Apply([this, shown = BoxText(text), title = Q(caption)] {
    OpenMessage(QMessageBox::Information, shown, title);
  });
}

void DesktopWindow::ShowEndReason(const std::string& log_line) {
  Apply([this, line = Q(log_line)] {
    // Exit or an end signal came first (a worker waiting on a dialog may learn of it before
    // the exit request is set): the operator is ending the program, nothing to tell.
    {
      std::lock_guard<std::mutex> hold(ask_lock_);
      if (questions_ended_) return;
    }
    // The caption is the kind of failure, the part before the first ':' ("LINE LOST"): a
    // title bar as narrow as the box would cut the whole line.
    OpenMessage(QMessageBox::Warning, line, line.section(':', 0, 0).trimmed());
  });
}

void DesktopWindow::OpenMessage(QMessageBox::Icon icon, const QString& text,
                                const QString& caption) {
  auto* box = new QMessageBox(icon, caption, text, QMessageBox::Ok, view_.get());
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setObjectName("message");
  box->open();
}

QMessageBox* DesktopWindow::OpenMessageBox() const {
  QMessageBox* open = nullptr;
  for (QMessageBox* box : view_->findChildren<QMessageBox*>("message"))
    if (box->isVisible()) open = box;
  return open;
}

void DesktopWindow::AfterMessages(std::function<void()> then) {
  QMessageBox* open = OpenMessageBox();
  if (!open) {
    then();
    return;
  }
  // Asked again once this one has gone: another may still be open under it.
  QObject::connect(open, &QDialog::finished, view_.get(),
                   [this, then = std::move(then)] { AfterMessages(then); },
                   Qt::QueuedConnection);
}

bool DesktopWindow::AskYesNo(const std::string& text, const std::string& caption) {
  auto question = std::make_shared<Question>();
  {
    std::lock_guard<std::mutex> hold(ask_lock_);
    if (questions_ended_) return false;
  }
  if (OnWindowThread()) {
    // The window thread's own question (the restart after Config): a modal box with its own
    // loop, in which the workers' calls go on being applied.
    OpenQuestion(question, BoxText(text), Q(caption));
    while (true) {
      {
        std::lock_guard<std::mutex> hold(ask_lock_);
        if (question->done || questions_ended_) return question->done && question->answer == 1;
      }
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
  }
  QMetaObject::invokeMethod(
      view_.get(),
      [this, question, shown = BoxText(text), title = Q(caption)] {
        OpenQuestion(question, shown, title);
      },
      Qt::QueuedConnection);
  std::unique_lock<std::mutex> hold(ask_lock_);
  answered_.wait(hold, [&] { return question->done || questions_ended_; });
  return question->done && question->answer == 1;
}

int DesktopWindow::SettingsDialog() {
  {
    std::lock_guard<std::mutex> hold(ask_lock_);
    if (questions_ended_) return 0;
  }
  if (OnWindowThread()) {
    WaitForMessages();
    return on_settings_ ? on_settings_() : 0;
  }
  auto question = std::make_shared<Question>();
  QMetaObject::invokeMethod(
      view_.get(),
      [this, question] {
        bool ended;
        {
          std::lock_guard<std::mutex> hold(ask_lock_);
          ended = questions_ended_;
        }
        // The message that told of the failure ("COMM OPEN FAILED") is read first: the dialog
        // would cover it and block its OK. The dialog runs its own loop here; the window keeps
        // applying calls meanwhile.
        if (!ended) WaitForMessages();
        {
          std::lock_guard<std::mutex> hold(ask_lock_);
          ended = questions_ended_;
        }
        Answer(question, !ended && on_settings_ ? on_settings_() : 0);
      },
      Qt::QueuedConnection);
  std::unique_lock<std::mutex> hold(ask_lock_);
  answered_.wait(hold, [&] { return question->done || questions_ended_; });
  return question->done ? question->answer : 0;
}

void DesktopWindow::OnSettingsDialog(std::function<int()> handler) {
  on_settings_ = std::move(handler);
}

void DesktopWindow::OpenQuestion(const std::shared_ptr<Question>& question, const QString& text,
                                 const QString& caption) {
  {
    std::lock_guard<std::mutex> hold(ask_lock_);
    if (questions_ended_) return;
  }
  auto* box = new QMessageBox(QMessageBox::Question, caption, text,
                              QMessageBox::Yes | QMessageBox::No, view_.get());
  box->setObjectName("question");
  // Yes is the default, as in a Yes/No box of the platform the questions come from: Return
  // after Config restarts the line with the settings just saved.
  box->setDefaultButton(QMessageBox::Yes);
  box->setAttribute(Qt::WA_DeleteOnClose);
  open_questions_.insert(box);
  QObject::connect(box, &QMessageBox::finished, view_.get(), [this, question, box](int result) {
    open_questions_.erase(box);
    Answer(question, result == QMessageBox::Yes);
  });
  box->open();
}

void DesktopWindow::Answer(const std::shared_ptr<Question>& question, int answer) {
  std::lock_guard<std::mutex> hold(ask_lock_);
  question->done = true;
  question->answer = answer;
  answered_.notify_all();
}

void DesktopWindow::WaitForMessages() {
  while (QMessageBox* open = OpenMessageBox()) {
    QEventLoop loop;
    QObject::connect(open, &QDialog::finished, &loop, &QEventLoop::quit);
    QObject::connect(open, &QObject::destroyed, &loop, &QEventLoop::quit);
    loop.exec();
  }
}

void DesktopWindow::DismissQuestions() {
  // done() finishes the box, whose handler takes it out of the set.
  std::set<QMessageBox*> open = open_questions_;
  for (QMessageBox* box : open) box->done(QMessageBox::No);
  // The messages too: a dialog may be waiting for them to be read.
  for (QMessageBox* box : view_->findChildren<QMessageBox*>("message"))
    if (box->isVisible()) box->done(QMessageBox::Ok);
  // A dialog that refuses to close (POLLING while it searches) ends the walk.
  QWidget* refused = nullptr;
  while (QWidget* modal = QApplication::activeModalWidget()) {
    auto* dialog = qobject_cast<QDialog*>(modal);
    if (!dialog || dialog == refused) break;
    dialog->reject();
    refused = dialog;
  }
}

void DesktopWindow::EndQuestions() {
  std::lock_guard<std::mutex> hold(ask_lock_);
  questions_ended_ = true;
  answered_.notify_all();
}

void DesktopWindow::Post(int command) {
  QMetaObject::invokeMethod(
      view_.get(),
      [this, command] {
        if (on_command_) on_command_(command);
      },
      Qt::QueuedConnection);
}

void DesktopWindow::OnCommand(std::function<void(int)> handler) { on_command_ = std::move(handler); }

}  // namespace desktop
