#pragma once
// The Info dialog's text: the settings in force, one line each, ended by CR LF.
#include <string>

#include "config/settings.h"

namespace shell {

// home is the program's home directory; log_mode and log_path are the log's (0 off, 1
// append, 2 create).
std::string InfoText(const config::Settings& s, const std::string& home, int debug_level,
                     int log_mode, const std::string& log_path);

}  // namespace shell
