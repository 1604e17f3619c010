/*
 * Points the program's log at a file in a temporary directory and rereads that file at each query,
 * so a count includes lines logged since the last one.
 */
#include "serial_test_support.h"

#include <sstream>

#include "config/log.h"

namespace serial_test {

LogCapture::LogCapture() : path_(dir_ / "dockrun.log") {
  config::SetLogFile(path_, config::kLogAppend);
}

// The body runs before dir_ is destroyed, so logging leaves the directory first.
LogCapture::~LogCapture() { config::SetLogFile("", config::kLogOff); }

std::string LogCapture::Text() const { return testing_support::ReadFile(path_); }

int LogCapture::Count(const std::string& kind, const std::string& text) const {
  std::istringstream in(Text());
  std::string line;
  int n = 0;
  const std::string prefix = kind == "ERR" ? "ERR: [" : "INFO:[";
  // getline drops only the newline, so the carriage return stays; for OK the tail is "][OK]\r",
  // which a line ending in "[NOT OK]\r" does not match.
  const std::string tail = "][" + text + "]\r";
  while (std::getline(in, line)) {
    if (line.rfind(prefix, 0) == 0 && line.size() >= tail.size() &&
        line.compare(line.size() - tail.size(), tail.size(), tail) == 0)
      ++n;
  }
  return n;
}

serial::LineOptions PtyOptions(const testing_support::PtyPair& pty, int interchardelay,
                               bool altreadport) {
  serial::LineOptions options;
  options.ports.commdevice = pty.slave_path();
  options.interchardelay = interchardelay;
  options.altreadport = altreadport;
  return options;
}

std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s.push_back(static_cast<char>(v));
  return s;
}

}  // namespace serial_test
