#pragma once
// The IP Test dialog in Qt widgets over shell::IpTestDialog. A test blocks on the network, so
// "Test" runs it on a thread of its own with the button disabled; the window thread goes on
// handling events and shows the outcome in a message box when the thread reports back.
// Cancel, and the dialog's end however it comes (Exit, an end signal), ends a running test at
// once through its wake, so the window thread never waits on a server.
#include <QDialog>
#include <memory>
#include <thread>

#include "io/wake.h"

#include "shell/ip_test_dialog.h"

class QButtonGroup;
class QCheckBox;
class QLineEdit;
class QPushButton;

namespace desktop {

class IpTestView : public QDialog {
 public:
  // Reads Host and User from the main INI file at inipath.
  IpTestView(const std::string& inipath, QWidget* parent);
  ~IpTestView() override;

  QLineEdit* Field(int id) const;
  QPushButton* TestButton() const { return test_; }
  // True from "Test" until its outcome is shown.
  bool testing() const { return thread_.joinable() && !shown_; }

 private:
  void Select(shell::TestKind kind);
  void StartTest();
  void ShowOutcome(const shell::TestOutcome& outcome);
  // Ends the running test's network waits, if one runs.
  void EndTest();

  shell::IpTestDialog logic_;
  QButtonGroup* kinds_ = nullptr;
  QCheckBox* passive_ = nullptr;
  QCheckBox* listing_ = nullptr;
  QPushButton* test_ = nullptr;
  std::thread thread_;
  // The running test's wake; a new one for each test, as a fired one stays fired.
  std::shared_ptr<io::WakeSource> cancel_;
  bool shown_ = false;
};

// The IP Test button: opens the dialog over parent, window-modal, deleted when closed.
IpTestView* OpenIpTestDialog(QWidget* parent);

}  // namespace desktop
