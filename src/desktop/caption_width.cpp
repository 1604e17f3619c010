#include "desktop/caption_width.h"

#include <QApplication>
#include <QFont>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QWidget>
#include <algorithm>

namespace desktop {

int CaptionWidth(const QString& caption) {
  QFont font = QFontDatabase::systemFont(QFontDatabase::TitleFont);
  font.setBold(true);
  const QFontMetrics metrics(font);
  // A window manager's own face may run a quarter wider than the toolkit's at the same size
  // (openbox's default theme does); an icon and three buttons, with padding around each,
  // take six line heights.
  return metrics.horizontalAdvance(caption) * 5 / 4 + 6 * metrics.height();
}

void FitCaption(QWidget& window) {
  window.setMinimumWidth(std::max(window.minimumWidth(), CaptionWidth(window.windowTitle())));
}

}  // namespace desktop
