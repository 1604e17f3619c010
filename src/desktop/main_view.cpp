#include "desktop/main_view.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QMoveEvent>
#include <QScreen>

#include "ui/window.h"

namespace desktop {

QPoint GridPlace(int line, QSize window, QRect desktop) {
  int place = (line - 1) % 4 + 1;
  // The desktop's right edge as the window system counts it: one past the last pixel.
  int right = desktop.x() + desktop.width();
  int left = (right - 2 * window.width()) / 2;
  if (place == 2 || place == 4) left += window.width();
  int top = desktop.y();
  if (place >= 3) top += window.height();
  return {left, top};
}

DialogUnits::DialogUnits(const QWidget& font_owner) {
  // A machine without fonts (a bare offscreen platform) measures nothing: then the size of an
  // 8-point sans serif face stands in.
  QFontMetrics metrics(font_owner.font());
  x_ = (metrics.averageCharWidth() > 0 ? metrics.averageCharWidth() : 6) / 4.0;
  y_ = (metrics.height() > 0 ? metrics.height() : 13) / 8.0;
}

QRect DialogUnits::Rect(int x, int y, int w, int h) const {
  return QRect(static_cast<int>(x * x_), static_cast<int>(y * y_), static_cast<int>(w * x_),
               static_cast<int>(h * y_));
}

QRect DialogUnits::ClassicPixels(int x, int y, int w, int h) const {
  auto across = [this](int px) { return static_cast<int>(px / 1.5 * x_); };
  auto down = [this](int px) { return static_cast<int>(px / 1.625 * y_); };
  return QRect(across(x), down(y), across(w), down(h));
}

QSize DialogUnits::Size(int w, int h) const {
  return QSize(static_cast<int>(w * x_), static_cast<int>(h * y_));
}

namespace {

// One control's place in both layouts; a compact rectangle of width 0 leaves it out there.
struct Place {
  int id;
  int x, y, w, h;     // Main
  int cx, cy, cw, ch;  // compact
};

}  // namespace

MainView::MainView(bool compact) : compact_(compact) {
  QFont font("Helvetica");
  font.setPointSize(8);
  setFont(font);
  DialogUnits du(*this);
  auto put = [&](QWidget* w, const Place& p) {
    w->setGeometry(compact ? du.Rect(p.cx, p.cy, p.cw, p.ch) : du.Rect(p.x, p.y, p.w, p.h));
    if (p.id) w->setObjectName(QString::number(p.id));
  };
  auto group = [&](const char* title, const Place& p) {
    auto* box = new QGroupBox(title, this);
    put(box, p);
    box->lower();
  };
  group("Settings", {0, 10, 5, 210, 50, 10, 5, 180, 50});
  group("Options", {0, 230, 5, 130, 60, 200, 5, 110, 60});
  group("Status", {0, 10, 60, 210, 60, 10, 60, 180, 60});
  group("Remote", {0, 230, 70, 130, 50, 200, 70, 110, 50});

  for (const Place& p : {Place{ui::kComportLabel, 15, 15, 100, 10, 15, 15, 90, 10},
                         Place{ui::kBaudLabel, 15, 27, 100, 10, 15, 27, 90, 10},
                         Place{ui::kConnectLabel, 15, 39, 100, 10, 15, 39, 90, 10},
                         Place{ui::kMessageLine, 15, 85, 165, 10, 15, 85, 165, 10},
                         Place{ui::kCallBox, 125, 70, 70, 10, 125, 70, 50, 10},
                         Place{ui::kRemoteLine, 240, 80, 110, 10, 210, 80, 95, 10},
                         Place{kSpareLine, 240, 92, 110, 10, 210, 92, 95, 10}})
    put(new QLabel(this), p);

  // The check boxes only display what the settings load found.
  for (auto [p, text] : {std::pair{Place{ui::kDebugBox, 125, 15, 60, 10, 115, 15, 60, 10}, "Debug"},
                         std::pair{Place{ui::kDatabinBox, 125, 27, 90, 10, 115, 27, 60, 10},
                                   compact ? "Progress Bar" : "Databin"},
                         std::pair{Place{ui::kLogFileBox, 125, 39, 90, 10, 115, 39, 60, 10},
                                   "LogFile"}}) {
    auto* box = new QCheckBox(text, this);
    box->setEnabled(false);
    put(box, p);
  }

  // The option buttons keep the layout's 30-unit steps but are 2 units narrower, so that
  // neighbours do not touch; each row sits centred in the "Options" group.
  for (auto [p, text] : {std::pair{Place{kInfoButton, 236, 15, 28, 15, 206, 15, 28, 15}, "Info"},
                         std::pair{Place{kClearButton, 266, 15, 28, 15, 236, 15, 28, 15}, "Clear"},
                         std::pair{Place{kConfigButton, 296, 15, 28, 15, 266, 15, 28, 15}, "Config"},
                         std::pair{Place{kAboutButton, 326, 15, 28, 15, 206, 40, 28, 15}, "About"},
                         std::pair{Place{kExitButton, 236, 40, 58, 15, 236, 40, 58, 15}, "Exit"},
                         std::pair{Place{kIpTestButton, 296, 40, 58, 15, 0, 0, 0, 0}, "IP Test"}}) {
    if (compact && p.cw == 0) continue;
    auto* button = new QPushButton(text, this);
    button->setAutoDefault(false);
    put(button, p);
  }

  status_ = new QLineEdit(this);
  status_->setReadOnly(true);
  put(status_, {ui::kStatusBox, 15, 70, 100, 12, 15, 70, 100, 12});

  list_ = new QListWidget(this);
  list_->setSortingEnabled(false);
  list_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  QFont list_font("Times New Roman");
  list_font.setPixelSize(14);
  list_font.setWeight(QFont::Medium);  // 500
  list_->setFont(list_font);
  // The list ends 10 units above the window's bottom edge, the margin it keeps at its left
  // and right; the compact window is 10 units taller than its layout's 210 to give the list
  // the same room.
  put(list_, {ui::kActivityList, 10, 130, 360, 150, 10, 130, 300, 80});
  setFixedSize(compact ? du.Size(320, 220) : du.Size(380, 290));
}

template <class W>
W* MainView::Control(int id) const {
  return findChild<W*>(QString::number(id), Qt::FindDirectChildrenOnly);
}

QLabel* MainView::Label(int id) const { return Control<QLabel>(id); }
QCheckBox* MainView::Check(int id) const { return Control<QCheckBox>(id); }
QPushButton* MainView::Button(int id) const { return Control<QPushButton>(id); }

void MainView::closeEvent(QCloseEvent* event) {
  if (close_allowed_) {
    event->accept();
    return;
  }
  // The program ends once the worker has stopped and its end command has come.
  event->ignore();
  if (on_close) on_close();
}

void MainView::PlaceInGrid(int line) {
  grid_line_ = line;
  QScreen* screen = this->screen();
  if (!screen) return;
  const QSize whole = frameGeometry().size();
  framed_ = whole != size();
  move(GridPlace(line, whole, screen->availableGeometry()));
}

void MainView::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  // The first move that comes with a frame is the window manager's: place the framed window
  // once, and leave later moves (the operator's) alone.
  if (grid_line_ != 0 && !framed_ && frameGeometry().size() != size()) PlaceInGrid(grid_line_);
}

}  // namespace desktop
