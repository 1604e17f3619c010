#pragma once
// The progress strip under the status area: a read-only edit with a border, 25 pixels from the
// left and 155 down in the main window, half the window wide and 20 pixels high. Style 0 draws
// a bar that grows from x = 10 to 10 + (W - 20) * done / total, blue for a server transfer and
// green for one with the terminal; style 1 writes a row of "=" in a text as wide as the bar.
// A transfer of unknown size (total 0) leaves the strip empty: the status box shows the count.
#include <QLineEdit>

#include "ui/window.h"

namespace desktop {

class ProgressView : public QLineEdit {
 public:
  // Placed in parent, which must be wider than kMinParentWidth.
  explicit ProgressView(QWidget* parent);
  static constexpr int kMinParentWidth = 101;

  void Show(const ui::ProgressStrip& strip);
  const ui::ProgressStrip& strip() const { return strip_; }
  // The "=" text's width in characters, fixed when the strip is made.
  int bar_chars() const { return bar_chars_; }
  // The bar's right end in the strip's pixels, 10 when nothing is drawn yet.
  int BarEnd() const;

  // The text form for a bar of width characters.
  static QString TextBar(int width, long done, long total);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  ui::ProgressStrip strip_;
  int bar_chars_ = 0;
};

}  // namespace desktop
