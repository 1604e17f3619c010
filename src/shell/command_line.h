#pragma once
// The program's switches. The command line is cut at single spaces; a token that begins with
// "-" or "/" is a switch selected by its second character, in either case:
//   -B  progress shown as a row of "=" characters (until a settings load replaces it)
//   -I<name>  main INI file name, relative to the home directory
//   -S  idle mode: no communication in this run
//   -V  verbose (debug level 2)
//   -Z<n>  line n + 1 of several
// Other tokens are ignored, among them the Linux options, which begin with two dashes.
#include <string>
#include <string_view>

namespace shell {

struct Switches {
  bool progress_text = false;  // -B
  std::string ini_name = "dockrun.ini";
  bool idle_mode = false;
  int debug_level = 1;
  int line_number = 0;
};

Switches ParseCommandLine(std::string_view text);

}  // namespace shell
