#pragma once
// The program entry: Linux options, the switches, the home directory and the front end.

namespace shell {

// Runs the program; the result is the process exit status.
int ProgramEntry(int argc, char** argv);

}  // namespace shell
