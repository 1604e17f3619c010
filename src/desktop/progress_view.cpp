/*
 * Keeps the last strip given to Show and renders it either as edit text or as a painted line. Show
 * sets or clears the text and asks for a repaint; paintEvent then takes the line's right end from
 * BarEnd. BarEnd stays at 10 for any style but 0, so no line is drawn over the text form.
 */
#include "desktop/progress_view.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPen>
#include <algorithm>

#include "desktop/main_view.h"

namespace desktop {

ProgressView::ProgressView(QWidget* parent) : QLineEdit(parent) {
  setObjectName("progress");
  setReadOnly(true);
  setFocusPolicy(Qt::NoFocus);
  int half = parent->width() / 2;
  // Under the message line, in the status group, whatever the font measures.
  QRect at = DialogUnits(*parent).ClassicPixels(25, 155, 0, 20);
  setGeometry(at.x(), at.y(), half, at.height());
  // Half a window of 200 pixels at 6 per character gives 33, less 4 is 29. A quotient of 4 or less
  // is kept as it is, so the count cannot turn negative.
  int quotient = half / std::max(1, QFontMetrics(font()).averageCharWidth());
  bar_chars_ = quotient > 4 ? quotient - 4 : quotient;
}

QString ProgressView::TextBar(int width, long done, long total) {
  QString text(width, QChar(' '));
  if (total > 0 && done > 0) {
    // Capped at width when done passes total; 29 characters at 50 of 200 give 7.
    long long filled = std::min<long long>(static_cast<long long>(width) * done / total, width);
    for (long long i = 0; i < filled; ++i) text[static_cast<int>(i)] = QChar('=');
  }
  return text;
}

void ProgressView::Show(const ui::ProgressStrip& strip) {
  strip_ = strip;
  if (strip.style == 1)
    setText(TextBar(bar_chars_, strip.done, strip.total));
  else if (!text().isEmpty())
    clear();
  update();
}

int ProgressView::BarEnd() const {
  if (strip_.style != 0 || strip_.total <= 0 || strip_.done <= 0) return 10;
  long long w = std::max(0, width() - 20);
  long long done = std::min(strip_.done, strip_.total);
  return 10 + static_cast<int>(w * done / strip_.total);
}

void ProgressView::paintEvent(QPaintEvent* event) {
  QLineEdit::paintEvent(event);
  int end = BarEnd();
  if (end <= 10) return;
  QPainter painter(this);
  int h = height();
  QPen pen(strip_.remote ? QColor(0, 0, 255) : QColor(0, 255, 0));
  pen.setWidth(std::max(1, h - 5));
  pen.setCapStyle(Qt::FlatCap);
  painter.setPen(pen);
  painter.drawLine(10, h - 10, end, h - 10);
}

}  // namespace desktop
