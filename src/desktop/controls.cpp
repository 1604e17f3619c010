#include "desktop/controls.h"

#include <QString>

namespace desktop {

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
  box->setGeometry(at);
  box->setChecked(on);
  return box;
}

}  // namespace desktop
