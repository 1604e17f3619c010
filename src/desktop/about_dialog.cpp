/*
 * Draws the program's emblem in code and shows it in a small window-modal box with two lines of
 * text and an OK button. The picture is painted once into an image, which a child widget keeps and
 * copies to the screen at each repaint. The box is placed relative to its parent, opened without
 * blocking and owned by Qt from then on.
 */
#include "desktop/about_dialog.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>

#include "desktop/controls.h"
#include "desktop/main_view.h"

namespace desktop {
namespace {

// Paints the emblem at its own size at (0, 30), as the box's picture goes.
class EmblemView : public QWidget {
 public:
  explicit EmblemView(QWidget* parent) : QWidget(parent), image_(Emblem()) {
    setObjectName("emblem");
    setGeometry(0, 30, image_.width(), image_.height());
  }

 protected:
  void paintEvent(QPaintEvent*) override { QPainter(this).drawImage(0, 0, image_); }

 private:
  QImage image_;
};

}  // namespace

QImage Emblem() {
  QImage image(64, 48, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  // The cradle: a dark base with a slot.
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(60, 60, 70));
  p.drawRoundedRect(QRectF(8, 36, 48, 10), 3, 3);
  // The terminal: a yellow body, a green screen with two lines of text, a key pad.
  p.setBrush(QColor(240, 190, 40));
  p.drawRoundedRect(QRectF(20, 2, 24, 40), 4, 4);
  p.setBrush(QColor(40, 120, 60));
  p.drawRect(QRectF(23, 6, 18, 12));
  p.setPen(QPen(QColor(180, 255, 180), 1));
  p.drawLine(QPointF(25, 10), QPointF(37, 10));
  p.drawLine(QPointF(25, 14), QPointF(33, 14));
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(70, 70, 70));
  // Nine keys of 4 by 3 pixels, with columns at x 24, 30 and 36 and rows at y 22, 27 and 32. The
  // last key ends at (40, 35), inside the body, which spans 20 to 44 and 2 to 42.
  for (int row = 0; row < 3; ++row)
    for (int col = 0; col < 3; ++col) p.drawRect(QRectF(24 + col * 6, 22 + row * 5, 4, 3));
  // The link: two arcs beside the cradle.
  p.setPen(QPen(QColor(0, 0, 255), 2));
  p.setBrush(Qt::NoBrush);
  // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock. Starting at
  // -60 and spanning 120 degrees gives an arc that bulges to the right.
  p.drawArc(QRectF(46, 18, 10, 14), -60 * 16, 120 * 16);
  p.drawArc(QRectF(50, 14, 12, 22), -60 * 16, 120 * 16);
  return image;
}

QDialog* OpenAboutDialog(QWidget* parent) {
  auto* dialog = new QDialog(parent);
  dialog->setObjectName("about");
  dialog->setWindowTitle("Quaylink");
  // The box deletes itself when closed, so the returned pointer is good only while it is open.
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setFont(parent->font());
  DialogUnits du(*dialog);
  dialog->setFixedSize(du.Size(150, 110));
  dialog->move(parent->pos() + du.Rect(20, 20, 0, 0).topLeft());

  auto* name = new QLabel("dockrun - terminal communication server", dialog);
  name->setObjectName("800");
  name->setAlignment(Qt::AlignCenter);
  name->setGeometry(du.Rect(0, 0, 150, 8));
  auto* version = new QLabel("Version 5.05", dialog);
  version->setObjectName("version");
  version->setAlignment(Qt::AlignCenter);
  version->setGeometry(du.Rect(0, 8, 150, 8));
  new EmblemView(dialog);

  QPushButton* ok = Button(*dialog, 1, "OK", du.Rect(60, 90, 30, 15), true);
  QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);

  dialog->setWindowModality(Qt::WindowModal);
  dialog->open();
  return dialog;
}

}  // namespace desktop
