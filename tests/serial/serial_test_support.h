#pragma once
// Helpers shared by the serial tests: a log file to read the logged lines from, a clock, the
// line options of a port on a pseudo-terminal, and the kernel's view of a line's speed.
#include <chrono>
#include <string>

#include "serial/comm.h"
#include "support/elapsed.h"
#include "support/pty.h"
#include "support/temp_dir.h"

namespace serial_test {

using Clock = std::chrono::steady_clock;

using testing_support::ElapsedMs;

// Sends every logged line to a file in a fresh directory for the life of the object.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  // Lines of kind "ERR" or "INFO" whose text is exactly text.
  int Count(const std::string& kind, const std::string& text) const;
  std::string Text() const;

 private:
  testing_support::TempDir dir_;
  std::string path_;
};

// Options that make port 1 the slave of pty.
serial::LineOptions PtyOptions(const testing_support::PtyPair& pty, int interchardelay = 30,
                               bool altreadport = false);

// Input and output speed of fd in bits per second, as TCGETS2 reports them; false on error.
bool ReadSpeeds(int fd, unsigned& ispeed, unsigned& ospeed);

// A string of the given byte values.
std::string Bytes(std::initializer_list<int> values);

}  // namespace serial_test
