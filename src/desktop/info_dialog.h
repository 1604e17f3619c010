#pragma once
// The Info dialog: the settings in force as read-only text (shell::InfoText), and OK.
#include <QDialog>
#include <QString>

namespace desktop {

// The text as the dialog shows it: the settings, home directory, debug level and log now in
// force, with plain line breaks.
QString InfoDialogText();

// Opens the dialog over parent, window-modal, without waiting; it deletes itself on close.
// Its object name is "info", the text field's "text" and the button's "1".
QDialog* OpenInfoDialog(QWidget* parent);

}  // namespace desktop
