/*
 * Holds the single start-up record, built on first use, and joins home and INI name without adding
 * a separator.
 */
#include "config/startup.h"

namespace config {

StartupValues& Startup() {
  static StartupValues values;
  return values;
}

std::string MainIniPath() {
  const StartupValues& s = Startup();
  return s.home.empty() ? s.ini_name : s.home + s.ini_name;
}

}  // namespace config
