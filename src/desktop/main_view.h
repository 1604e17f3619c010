#pragma once
// The main window's widgets in one of the two layouts: "Main" for a single line and the
// compact one for a numbered line (-Z). Positions are the layouts' dialog units, turned into
// pixels with the window font's character size. Every control carries its id as object name
// ("204"), so tests and the window find it by id.
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QWidget>
#include <functional>

class QCheckBox;
class QCloseEvent;
class QLabel;
class QLineEdit;
class QListWidget;
class QMoveEvent;
class QPushButton;

namespace desktop {

// Button ids of the main window.
inline constexpr int kExitButton = 2;
inline constexpr int kConfigButton = 301;
inline constexpr int kClearButton = 302;
inline constexpr int kInfoButton = 303;
inline constexpr int kAboutButton = 304;
inline constexpr int kIpTestButton = 306;
inline constexpr int kSpareLine = 206;

// The place of a numbered line's window in a 2 by 2 grid centred across the top of the
// desktop: lines 1 and 3 on the left, 2 and 4 on the right, 3 and 4 in the lower row. Lines 5
// and above share the places of 1 to 4 in turn ((line - 1) % 4 + 1).
QPoint GridPlace(int line, QSize window, QRect desktop);

// Dialog units: a quarter of the font's average character width across, an eighth of its
// height down.
class DialogUnits {
 public:
  explicit DialogUnits(const QWidget& font_owner);
  QRect Rect(int x, int y, int w, int h) const;
  QSize Size(int w, int h) const;
  // A place given in pixels of the classic layout, whose font made a unit 1.5 pixels across
  // and 1.625 down: scaled like the dialog units, so that it keeps its place among the
  // controls whatever this font measures.
  QRect ClassicPixels(int x, int y, int w, int h) const;

 private:
  double x_, y_;
};

class MainView : public QWidget {
 public:
  explicit MainView(bool compact);

  bool compact() const { return compact_; }
  // A control by id; nullptr when this layout has none of that kind and id.
  QLabel* Label(int id) const;
  QCheckBox* Check(int id) const;
  QPushButton* Button(int id) const;
  QLineEdit* StatusBox() const { return status_; }
  QListWidget* List() const { return list_; }

  // Moves a numbered line's window to its grid place (GridPlace) on its screen. The place
  // counts the whole window, title bar and border included; the window manager adds them
  // only once the window is shown, and the window moves to its place again then.
  void PlaceInGrid(int line);

  // The close box asks this instead of closing; the window closes only after AllowClose().
  std::function<void()> on_close;
  void AllowClose() { close_allowed_ = true; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  void moveEvent(QMoveEvent* event) override;

 private:
  template <class W>
  W* Control(int id) const;

  const bool compact_;
  bool close_allowed_ = false;
  int grid_line_ = 0;       // the line placed in the grid, until its frame is known
  bool framed_ = false;     // the window manager's frame has been counted
  QLineEdit* status_ = nullptr;
  QListWidget* list_ = nullptr;
};

}  // namespace desktop
