#pragma once
// The cradle dialogs of a USB search in Qt widgets: CRADLECHECK asks whether to poll for
// cradles (shell::CradleCheckEnd takes its answer), POLLING runs shell::PollingSearch. The
// search writes its fields and its end from its own thread; the dialog takes both to the window
// thread as queued calls, keeps DONE disabled until the end has come, and cannot be closed
// before.
#include <QDialog>
#include <memory>

#include "serial/discovery.h"

class QCheckBox;
class QLabel;
class QPushButton;

namespace shell {
class PollingSearch;
}

namespace desktop {

class CradleCheckView : public QDialog {
 public:
  explicit CradleCheckView(QWidget* parent);
  QCheckBox* PollBox() const { return poll_; }

 private:
  QCheckBox* poll_ = nullptr;
};

class PollingView : public QDialog, private serial::SearchWindow {
 public:
  // The search starts once the dialog's loop runs (exec or open).
  explicit PollingView(QWidget* parent);
  ~PollingView() override;

  QLabel* Field(int id) const;
  QPushButton* DoneButton() const { return done_; }
  // The search's suggested port, once DONE is enabled.
  int port() const;

  void reject() override;  // Escape and the close box: only once the search has ended

 private:
  void ShowField(int id, const std::string& text) override;  // any thread
  void SearchDone() override;                                 // any thread

  QPushButton* done_ = nullptr;
  std::unique_ptr<shell::PollingSearch> search_;
};

// Centres a dialog on the screen of its parent (or the primary one).
void CentreOnDesktop(QWidget& dialog);

}  // namespace desktop
