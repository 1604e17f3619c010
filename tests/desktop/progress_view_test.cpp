// The progress strip as ui::ShowProgress drives it in the desktop window.
#include <gtest/gtest.h>

#include <QListWidget>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <thread>

#include "desktop/desktop_window.h"
#include "desktop/progress_view.h"
#include "qt_wait.h"
#include "ui/progress.h"

namespace desktop {
namespace {

using desktop_testing::WaitUntil;

// The main window of the process for one test.
class Shown {
 public:
  // ui::ShowProgress finds its window through this process-wide pointer. Declare the object after
  // its DesktopWindow: locals are destroyed in reverse order, so the pointer is cleared before the
  // window goes.
  explicit Shown(DesktopWindow& window) { ui::SetMainWindow(&window); }
  ~Shown() {
    ui::SetMainWindow(nullptr);
    // The style is process-wide as well; resetting it keeps the text form of one test out of the
    // next, even when an assertion leaves the test early.
    ui::SetProgressStyle(0);
  }
};

// Samples one pixel of the rendered strip, 10 above the bottom. The bar starts at x = 10, so x =
// 12 lies inside it once it has grown a few pixels. The mask drops the alpha byte, which lets the
// result compare with plain values such as 0x00ff00.
QRgb BarColour(ProgressView& strip) {
  QImage image = strip.grab().toImage();
  return image.pixel(12, image.height() - 10) & 0xffffff;
}

TEST(ProgressStrip, GrowsWithATransferInItsColourAndGoesAway) {
  struct Case {
    int kind;
    const char* label;
    QRgb colour;
  } cases[] = {{ui::kProgressSending, "SENDING: \\ORDERS.DAT : 2048", 0x00ff00},
               {ui::kProgressReceiving, "RECEIVING: \\ORDERS.DAT : 2048", 0x00ff00},
               {20, "FTP RECV: \\ORDERS.DAT : 2048", 0x0000ff},
               {31, "HTTP SEND: \\ORDERS.DAT : 2048", 0x0000ff}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    DesktopWindow window(false);
    window.view().show();
    Shown shown(window);
    MainView& view = window.view();
    // The last argument drives the strip's life: 0 opens it, a positive count moves it and -1
    // removes it. Called on the window thread, each step is complete on return, so no wait is
    // needed.
    ui::ShowProgress("C:\\OUT\\ORDERS.DAT", c.kind, 2048, 0);
    ProgressView* strip = window.strip();
    ASSERT_NE(strip, nullptr);
    EXPECT_EQ(view.findChild<ProgressView*>("progress"), strip);
    // Half the window wide, under the message line and clear of the status box and the list,
    // whatever the font measures.
    EXPECT_EQ(strip->width(), view.width() / 2);
    EXPECT_GT(strip->y(), view.Label(ui::kMessageLine)->geometry().bottom());
    EXPECT_FALSE(strip->geometry().intersects(view.StatusBox()->geometry()));
    EXPECT_LT(strip->geometry().bottom(), view.List()->y());
    EXPECT_TRUE(strip->isVisible());
    EXPECT_TRUE(strip->isReadOnly());
    EXPECT_EQ(view.Label(ui::kMessageLine)->text().toStdString(), c.label);
    EXPECT_EQ(strip->BarEnd(), 10) << "nothing drawn at the start";

    int last = 10;
    // The percentage is cut, not rounded up: 128 of 2048 is 6.25 and shows as 6%.
    for (auto [done, status] : {std::pair{128L, "6%    128"}, std::pair{1024L, "50%    1024"},
                                std::pair{2048L, "100%    2048"}}) {
      ui::ShowProgress("C:\\OUT\\ORDERS.DAT", c.kind, 2048, done);
      EXPECT_EQ(view.StatusBox()->text().toStdString(), status);
      EXPECT_GT(strip->BarEnd(), last) << done;
      last = strip->BarEnd();
    }
    // The bar keeps 10 pixels free on either side, so a finished transfer ends at the strip's
    // width minus 10.
    EXPECT_EQ(last, 10 + (strip->width() - 20));
    EXPECT_EQ(BarColour(*strip), c.colour);

    ui::ShowProgress("C:\\OUT\\ORDERS.DAT", c.kind, 2048, -1);
    EXPECT_EQ(window.strip(), nullptr);
    EXPECT_EQ(view.findChild<ProgressView*>("progress"), nullptr);
    // The message line is left with a single space, not an empty text, while the status box keeps
    // its last figures.
    EXPECT_EQ(view.Label(ui::kMessageLine)->text(), QString(" "));
    EXPECT_EQ(view.StatusBox()->text().toStdString(), "100%    2048") << "kept";
  }
}

TEST(ProgressStrip, TheTextFormWritesEqualSigns) {
  struct Case {
    int width;
    long done, total;
    int equals;
  } cases[] = {{40, 1024, 2048, 20}, {40, 2048, 2048, 40}, {40, 1, 2048, 0},
               {40, 4096, 2048, 40}, {10, 100, 0, 0}};
  for (const Case& c : cases) {
    // The number of signs is width * done / total in whole numbers: 40 * 1024 / 2048 = 20, while 1
    // of 2048 gives 0. A count beyond the total stops at the full width, and a total of 0 gives an
    // empty bar instead of a division by zero.
    QString text = ProgressView::TextBar(c.width, c.done, c.total);
    EXPECT_EQ(text.size(), c.width);
    EXPECT_EQ(text, QString(c.equals, '=') + QString(c.width - c.equals, ' ')) << c.done;
  }

  DesktopWindow window(false);
  Shown shown(window);
  ui::SetProgressStyle(1);
  ui::ShowProgress("/in/data.txt", ui::kProgressReceiving, 1000, 0);
  ProgressView* strip = window.strip();
  ASSERT_NE(strip, nullptr);
  // How many characters fit depends on the font, so the test asks for a minimum and derives its
  // other expectations from bar_chars().
  EXPECT_GT(strip->bar_chars(), 4);
  ui::ShowProgress("/in/data.txt", ui::kProgressReceiving, 1000, 500);
  EXPECT_EQ(strip->text(), ProgressView::TextBar(strip->bar_chars(), 500, 1000));
  // Whole-number halves agree for odd widths too: with 31 characters, 500 of 1000 gives 15 signs,
  // and 31 / 2 is 15.
  EXPECT_EQ(strip->text().count('='), strip->bar_chars() / 2);
  EXPECT_EQ(strip->BarEnd(), 10) << "no bar drawn in the text form";
  ui::ShowProgress("/in/data.txt", ui::kProgressReceiving, 1000, -1);
  EXPECT_EQ(window.strip(), nullptr);
}

TEST(ProgressStrip, ATransferOfUnknownSizeShowsTheCountOnly) {
  DesktopWindow window(false);
  Shown shown(window);
  ui::ShowProgress("/in/scan.dat", ui::kProgressReceiving, 0, 0);
  ASSERT_NE(window.strip(), nullptr);
  ui::ShowProgress("/in/scan.dat", ui::kProgressReceiving, 0, 3072);
  // With a total of 0 there is no percentage to work out, so the status is the bare count and the
  // bar stays at its starting point.
  EXPECT_EQ(window.view().StatusBox()->text(), QString("3072"));
  EXPECT_EQ(window.strip()->BarEnd(), 10);
  ui::ShowProgress("/in/scan.dat", ui::kProgressReceiving, 0, -1);
}

TEST(ProgressStrip, ANarrowWindowGetsNoStripButTheTexts) {
  DesktopWindow window(false);
  // The size is fixed before the transfer starts, because the decision for or against a strip
  // falls at the opening call; the later call with 128 doesn't create one either.
  window.view().setFixedSize(100, 300);
  Shown shown(window);
  ui::ShowProgress("/out/a.txt", ui::kProgressSending, 256, 0);
  EXPECT_EQ(window.strip(), nullptr);
  ui::ShowProgress("/out/a.txt", ui::kProgressSending, 256, 128);
  EXPECT_EQ(window.strip(), nullptr);
  EXPECT_EQ(window.view().Label(ui::kMessageLine)->text(), QString("SENDING: /a.txt : 256"));
  EXPECT_EQ(window.view().StatusBox()->text(), QString("50%    128"));
  ui::ShowProgress("/out/a.txt", ui::kProgressSending, 256, -1);
  // The next transfer in a window wide enough again has its strip.
  window.view().setFixedSize(400, 300);
  ui::ShowProgress("/out/a.txt", ui::kProgressSending, 256, 0);
  // The refusal belonged to the earlier transfer only: nothing of it may remain once the window is
  // wider.
  EXPECT_NE(window.strip(), nullptr);
  ui::ShowProgress("/out/a.txt", ui::kProgressSending, 256, -1);
}

// A transfer on a worker thread: the strip comes and goes on the window thread.
TEST(ProgressStrip, AWorkersTransferShowsAndRemovesTheStrip) {
  DesktopWindow window(false);
  Shown shown(window);
  std::thread start([] { ui::ShowProgress("/in/b.dat", 11, 4096, 0); });
  start.join();
  // The worker has already finished, yet the strip appears only when the window thread handles its
  // events, so the test has to wait for it.
  ASSERT_TRUE(WaitUntil([&] { return window.strip() != nullptr; }));
  EXPECT_TRUE(window.strip()->strip().remote);
  std::thread rest([] {
    // Both calls return before the window thread handles either. They must then be applied in
    // order, the half-way figures first and the removal second, which is why 50% is still in the
    // status box at the end.
    ui::ShowProgress("/in/b.dat", 11, 4096, 2048);
    ui::ShowProgress("/in/b.dat", 11, 4096, -1);
  });
  rest.join();
  ASSERT_TRUE(WaitUntil([&] { return window.strip() == nullptr; }));
  EXPECT_EQ(window.view().StatusBox()->text(), QString("50%    2048"));
  EXPECT_EQ(window.view().Label(ui::kMessageLine)->text(), QString(" "));
}

}  // namespace
}  // namespace desktop
