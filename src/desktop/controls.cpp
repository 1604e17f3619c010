/*
 * Builds dialog push buttons and check boxes as children of the dialog, which then owns them, with
 * the decimal id as object name for later lookup.
 */
#include "desktop/controls.h"

#include <QString>
#include <algorithm>

namespace desktop {

void PlaceFitting(QWidget& w, QRect at) {
  // A 50-wide rectangle with a hint of 64 becomes 64 wide.
  at.setWidth(std::max(at.width(), w.sizeHint().width()));
  w.setGeometry(at);
}

QPushButton* Button(QDialog& dialog, int id, const char* text, QRect at, bool is_default) {
  auto* button = new QPushButton(text, &dialog);
  button->setObjectName(QString::number(id));
  button->setGeometry(at);
  button->setDefault(is_default);
  button->setAutoDefault(is_default);
  return button;
}

QCheckBox* Check(QDialog& dialog, int id, const char* text, QRect at, bool on) {
  auto* box = new QCheckBox(text, &dialog);
  box->setObjectName(QString::number(id));
  PlaceFitting(*box, at);
  box->setChecked(on);
  return box;
}

}  // namespace desktop
