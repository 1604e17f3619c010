/*
 * Keeps the first nonzero write result together with its errno and turns the pair into one log
 * line at the end.
 */
#include "shell/save_report.h"

#include <cerrno>
#include <cstring>

#include "config/ini.h"
#include "config/log.h"

namespace shell {

bool SaveReport::Note(int rc) {
  if (rc == 0) return true;
  if (failure_ == 0) {
    failure_ = rc;
    error_ = errno;
  }
  return false;
}

bool SaveReport::Report() const {
  if (failure_ == 0) return false;
  // The too-long result is tested first because it explains itself without errno.
  const char* reason = failure_ == config::kIniLineTooLong ? "a line would be too long"
                       : error_ != 0                       ? std::strerror(error_)
                                                           : "the file could not be replaced";
  config::LogError("Settings not saved in %s: %s", path_.c_str(), reason);
  return true;
}

}  // namespace shell
