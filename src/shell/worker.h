#pragma once
// The frame around the line thread's and the burst thread's main procedure: wait for the
// window, load the settings, prepare the databin directory, announce, run, and name the
// command that hands control back to the window: end or restart.

namespace config {
struct Settings;
}
namespace ui {
class Window;
}

namespace shell {

// Runs on the worker thread, start to end; returns ui::kEndCommand or ui::kRestartCommand.
// It does not post the command itself: the thread that runs workers posts it once this
// thread has ended, so that the window never has to wait for a worker.
int WorkerFrame();

// The loaded settings on the main window: the port, baud and connect labels, the debug,
// databin and log file boxes, and the style of the progress strip.
void ShowSettings(ui::Window& window, const config::Settings& s, int debug_level);

}  // namespace shell
