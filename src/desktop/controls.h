#pragma once
// Controls of the dialogs, each named by its control id so that tests and tools find it.
#include <QCheckBox>
#include <QDialog>
#include <QPushButton>
#include <QRect>

namespace desktop {

// Places w at at, wider when its text needs more than the layout gives it (fonts differ).
void PlaceFitting(QWidget& w, QRect at);

QPushButton* Button(QDialog& dialog, int id, const char* text, QRect at, bool is_default);
QCheckBox* Check(QDialog& dialog, int id, const char* text, QRect at, bool on);

}  // namespace desktop
