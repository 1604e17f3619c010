#pragma once
// The frame around the line thread's and the burst thread's main procedure: wait for the
// window, load the settings, prepare the databin directory, announce, run, and hand control
// back to the window with the end or the restart command.

namespace config {
struct Settings;
}
namespace ui {
class Window;
}

namespace shell {

// Runs on the worker thread, start to end; the last thing it does is post 505 or 506.
void WorkerFrame();

// The loaded settings on the main window: the port, baud and connect labels, the debug,
// databin and log file boxes, and the style of the progress strip.
void ShowSettings(ui::Window& window, const config::Settings& s, int debug_level);

}  // namespace shell
