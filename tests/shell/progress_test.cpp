/*
 * Checks the transfer progress display through a console window installed as the global main
 * window. The last argument of ShowProgress drives it: 0 starts a transfer and writes its label, a
 * positive count updates the status box, and -1 blanks the label and hides the bar.
 */
#include "shell/progress.h"

#include <gtest/gtest.h>

#include "shell/console_window.h"

namespace {

class Progress : public ::testing::Test {
 protected:
  void SetUp() override { shell::SetMainWindow(&window_); }
  // Window and style are global: the pointer must not outlive the fixture's window, and a style
  // left set would reach the next test.
  void TearDown() override {
    shell::SetMainWindow(nullptr);
    shell::SetProgressStyle(0);
  }
  shell::ConsoleWindow window_{-1};
};

TEST_F(Progress, StartUpdatesAndEnd) {
  shell::ShowProgress("/out/ORDERS.DAT", shell::kProgressSending, 2048, 0);
  EXPECT_EQ(window_.Text(shell::kMessageLine), "SENDING: /ORDERS.DAT : 2048");
  EXPECT_TRUE(window_.Progress().shown);
  EXPECT_FALSE(window_.Progress().remote);
  shell::ShowProgress("", shell::kProgressSending, 2048, 128);
  // 128 * 100 / 2048 is 6.25, shown without its fraction.
  EXPECT_EQ(window_.Text(shell::kStatusBox), "6%    128");
  EXPECT_EQ(window_.Progress().done, 128);
  shell::ShowProgress("", shell::kProgressSending, 2048, 2048);
  EXPECT_EQ(window_.Text(shell::kStatusBox), "100%    2048");
  shell::ShowProgress("/out/ORDERS.DAT", shell::kProgressSending, 2048, -1);
  EXPECT_EQ(window_.Text(shell::kMessageLine), " ");
  EXPECT_FALSE(window_.Progress().shown);
  EXPECT_EQ(window_.Text(shell::kStatusBox), "100%    2048") << "the last figure stays";
}

TEST_F(Progress, LabelsKindsAndUnknownTotals) {
  // The label keeps the name from its last slash or backslash on, separator included.
  EXPECT_EQ(shell::ProgressLabel("C:\\IN\\DATA.TXT", 1, 7), "RECEIVING: \\DATA.TXT : 7");
  EXPECT_EQ(shell::ProgressLabel("plain", 20, 1), "FTP RECV: plain : 1");
  EXPECT_EQ(shell::ProgressLabel("x", 99, 1), "XMIT: x : 1");
  shell::SetProgressStyle(1);
  shell::ShowProgress("f", 21, 0, 0);
  EXPECT_TRUE(window_.Progress().remote);
  EXPECT_EQ(window_.Progress().style, 1);
  shell::ShowProgress("", 21, 0, 1024);
  EXPECT_EQ(window_.Text(shell::kStatusBox), "1024") << "no size, no percentage";
  // Sizes past 21 MB: the percentage must not overflow.
  shell::ShowProgress("", 1, 100000000, 50000000);
  // 50000000 * 100 is 5000000000, more than 32 bits can hold.
  EXPECT_EQ(window_.Text(shell::kStatusBox), "50%    50000000");
}

}  // namespace
