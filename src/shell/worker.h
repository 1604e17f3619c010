#pragma once
// The frame around the line thread's and the burst thread's main procedure: wait for the
// window, load the settings, prepare the databin directory, announce, run, and hand control
// back to the window with the end or the restart command.

namespace shell {

// Runs on the worker thread, start to end; the last thing it does is post 505 or 506.
void WorkerFrame();

}  // namespace shell
