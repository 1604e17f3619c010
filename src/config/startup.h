#pragma once
// Process-wide start-up values, fixed by the program entry before any worker starts. Only
// the debug level changes later (the Connect dialog), so it is atomic.
#include <atomic>
#include <string>

namespace config {

struct StartupValues {
  std::string ini_name = "dockrun.ini";  // main INI file name, relative to home
  std::string home;                      // directory of the program file, ending in "/"
  std::atomic<int> debug_level{1};       // 1 normal, 2 verbose
  int line_number = 0;                   // 0 for a single line, else n + 1 from -Z<n>
  bool idle_mode = false;                // -S: no communication in this run
};

StartupValues& Startup();

// The main INI path: home followed by the INI file name, or the name alone without a home.
std::string MainIniPath();

}  // namespace config
