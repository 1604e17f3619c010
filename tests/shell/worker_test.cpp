// What the worker shows of the settings it loaded.
#include "shell/worker.h"

#include <gtest/gtest.h>

#include "config/log.h"
#include "config/settings.h"
#include "ui/memory_window.h"
#include "ui/progress.h"

namespace {

TEST(ShowSettings, LabelsBoxesAndProgressStyle) {
  ui::MemoryWindow w;
  ui::SetMainWindow(&w);
  config::Settings s;
  s.commport = 3;
  s.baudrate = 9600;
  s.connect = config::kConnectUsb;
  s.createdatabin = 1;
  s.logfile = config::kLogAppend;
  s.progressbar = 1;
  // The last argument decides the debug box: 2 ticks it here, and 1 leaves it clear below.
  shell::ShowSettings(w, s, 2);
  EXPECT_EQ(w.Text(ui::kComportLabel), "COMPORT:  3");
  EXPECT_EQ(w.Text(ui::kBaudLabel), "BAUDRATE: 9600");
  EXPECT_EQ(w.Text(ui::kConnectLabel), "CONNECT:  USB VCOM");
  EXPECT_TRUE(w.Checked(ui::kDebugBox));
  EXPECT_TRUE(w.Checked(ui::kDatabinBox));
  EXPECT_TRUE(w.Checked(ui::kLogFileBox));
  // The style reaches the window with a progress call, so one is started before it is checked.
  ui::ShowProgress("/x", ui::kProgressSending, 100, 0);
  EXPECT_EQ(w.Progress().style, 1);

  // The same window is used again with default settings, so the checks below show that ticked
  // boxes are cleared.
  s = config::Settings();
  shell::ShowSettings(w, s, 1);
  EXPECT_EQ(w.Text(ui::kConnectLabel), "CONNECT:  IRDA");
  EXPECT_FALSE(w.Checked(ui::kDebugBox));
  EXPECT_FALSE(w.Checked(ui::kDatabinBox));
  EXPECT_FALSE(w.Checked(ui::kLogFileBox));
  // Ends the transfer started above while the window is still installed.
  ui::ShowProgress("/x", ui::kProgressSending, 100, -1);
  ui::SetMainWindow(nullptr);
}

}  // namespace
