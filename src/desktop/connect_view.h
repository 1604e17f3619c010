#pragma once
// The Connect and Burst Config dialogs in Qt widgets over shell::ConnectDialog and
// shell::BurstConfigDialog: the widgets show the logic's fields, clicks go to it, and OK and
// Save copy the widgets back into it and end the dialog with its result. Both are modal and run
// with exec() on the window thread, as the Config button waits for the Connect dialog's result.
#include <QDialog>
#include <memory>

#include "config/settings.h"
#include "serial/discovery.h"
#include "shell/burst_config_dialog.h"
#include "shell/connect_dialog.h"
#include "ui/window.h"

class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QPushButton;

namespace desktop {

// Control ids of the Connect dialog.
inline constexpr int kUsbSearchButton = 898;
inline constexpr int kExtendedButton = 899;
inline constexpr int kPortList = 351;
inline constexpr int kDelayList = 352;
inline constexpr int kDeviceField = 353;  // commdevice, under the port list

class BurstConfigView : public QDialog {
 public:
  // Works on a copy of the shared settings; Save hands the four server texts back to them.
  explicit BurstConfigView(QWidget* parent);

  template <class W>
  W* Control(int id) const {
    return findChild<W*>(QString::number(id), Qt::FindDirectChildrenOnly);
  }

 private:
  void Enable();
  void Save();

  config::Settings settings_;
  std::unique_ptr<shell::BurstConfigDialog> logic_;
  QButtonGroup *parity_, *databits_, *stopbits_, *destination_;
};

class ConnectView : public QDialog {
 public:
  // table names the ports of the list; OK sets main_window's check boxes (may be nullptr).
  ConnectView(const serial::PortTable& table, ui::Window* main_window, QWidget* parent);

  template <class W>
  W* Control(int id) const {
    return findChild<W*>(QString::number(id), Qt::FindDirectChildrenOnly);
  }

  // The buttons' actions; each opens its dialogs modally.
  void UsbSearch();
  void Extended();

 private:
  void ShowPorts();
  // Widens the port list, its group and the dialog where an entry needs more room than the
  // layout gives, and the drop-down to its longest entry, so that no port name is cut.
  void FitPorts();
  void Ok();

  shell::ConnectDialog logic_;
  ui::Window* main_window_;
  QButtonGroup *connection_, *baud_;
  QGroupBox* port_group_ = nullptr;
};

}  // namespace desktop
