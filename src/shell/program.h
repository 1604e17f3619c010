#pragma once
// The program entry: Linux options, the switches and the home directory; then the front end
// (see front_end.h) runs the window.

namespace shell {

// Runs the program; the result is the process exit status.
int ProgramEntry(int argc, char** argv);

}  // namespace shell
