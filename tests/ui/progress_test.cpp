/*
 * Drives the progress display through a whole transfer against an in-memory window and reads back
 * the texts and bar state it leaves there. A count of 0 with a file name opens the display, later
 * calls with an empty name move it on, and -1 closes it.
 */
#include "ui/progress.h"

#include <gtest/gtest.h>

#include "ui/memory_window.h"

namespace {

class Progress : public ::testing::Test {
 protected:
  void SetUp() override { ui::SetMainWindow(&window_); }
  // The main window and style outlive a test, so both are reset before window_ is destroyed and
  // the pointer dangles.
  void TearDown() override {
    ui::SetMainWindow(nullptr);
    ui::SetProgressStyle(0);
  }
  ui::MemoryWindow window_;
};

TEST_F(Progress, StartUpdatesAndEnd) {
  ui::ShowProgress("/out/ORDERS.DAT", ui::kProgressSending, 2048, 0);
  EXPECT_EQ(window_.Text(ui::kMessageLine), "SENDING: /ORDERS.DAT : 2048");
  EXPECT_TRUE(window_.Progress().shown);
  EXPECT_FALSE(window_.Progress().remote);
  // 128 * 100 / 2048 is 6.25, shown without its fraction.
  ui::ShowProgress("", ui::kProgressSending, 2048, 128);
  EXPECT_EQ(window_.Text(ui::kStatusBox), "6%    128");
  EXPECT_EQ(window_.Progress().done, 128);
  ui::ShowProgress("", ui::kProgressSending, 2048, 2048);
  EXPECT_EQ(window_.Text(ui::kStatusBox), "100%    2048");
  ui::ShowProgress("/out/ORDERS.DAT", ui::kProgressSending, 2048, -1);
  EXPECT_EQ(window_.Text(ui::kMessageLine), " ");
  EXPECT_FALSE(window_.Progress().shown);
  EXPECT_EQ(window_.Text(ui::kStatusBox), "100%    2048") << "the last figure stays";
}

TEST_F(Progress, LabelsKindsAndUnknownTotals) {
  // The last separator, slash or backslash, stays in front of the name.
  EXPECT_EQ(ui::ProgressLabel("C:\\IN\\DATA.TXT", 1, 7), "RECEIVING: \\DATA.TXT : 7");
  EXPECT_EQ(ui::ProgressLabel("plain", 20, 1), "FTP RECV: plain : 1");
  EXPECT_EQ(ui::ProgressLabel("x", 99, 1), "XMIT: x : 1");
  ui::SetProgressStyle(1);
  ui::ShowProgress("f", 21, 0, 0);
  EXPECT_TRUE(window_.Progress().remote);
  EXPECT_EQ(window_.Progress().style, 1);
  ui::ShowProgress("", 21, 0, 1024);
  EXPECT_EQ(window_.Text(ui::kStatusBox), "1024") << "no size, no percentage";
  // Sizes past 21 MB: the percentage must not overflow.
  ui::ShowProgress("", 1, 100000000, 50000000);
  // 50000000 * 100 is 5000000000, beyond a 32-bit int.
  EXPECT_EQ(window_.Text(ui::kStatusBox), "50%    50000000");
}

}  // namespace
