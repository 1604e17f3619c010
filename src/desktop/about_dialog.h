#pragma once
// The About box: the program's emblem, its name and "Version 5.05", and OK.
#include <QDialog>
#include <QImage>

namespace desktop {

// The emblem, drawn in code: a hand-held terminal standing in its cradle.
QImage Emblem();

// Opens the box over parent, window-modal, without waiting; it deletes itself on close. Its
// object name is "about"; the name line is "800", the button "1".
QDialog* OpenAboutDialog(QWidget* parent);

}  // namespace desktop
