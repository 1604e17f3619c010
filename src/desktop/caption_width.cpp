#include "desktop/caption_width.h"

#include <QApplication>
#include <QFont>
#include <QFontMetrics>
#include <QWidget>
#include <algorithm>

namespace desktop {

int CaptionWidth(const QString& caption) {
  QFont font = QApplication::font();
  font.setBold(true);
  const QFontMetrics metrics(font);
  // An icon and three buttons, with padding around each: six line heights in all.
  return metrics.horizontalAdvance(caption) + 6 * metrics.height();
}

void FitCaption(QWidget& window) {
  window.setMinimumWidth(std::max(window.minimumWidth(), CaptionWidth(window.windowTitle())));
}

}  // namespace desktop
