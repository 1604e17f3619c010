#pragma once
// The serial line as the terminal sees it: a raw character device, written in whole packets
// and read with two time-outs, one for the first byte and one for the silence that ends a
// reply (the format has no terminator).
//
// Works on real ports and on pseudo-terminals alike, which is why it uses no modem-control
// ioctl (a pseudo-terminal refuses them) and never flushes output after a write (on a
// pseudo-terminal tcdrain returns at once, and a flush would throw away the packet's tail).
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/unique_fd.h"
#include "dockterm/telnet.h"

namespace dockterm {

// How a read ended. Kept apart even though callers often fold some together.
enum class ReadEnd {
  kQuiet,    // bytes came, then the line stayed quiet for the gap
  kTimeout,  // no byte came before the first-byte time-out
  kFull,     // the maximum count arrived
  kHangup,   // the other end went away (no process holds the pseudo-terminal's master)
  kError,    // the device failed; error holds errno
};

struct ReadResult {
  std::string bytes;
  ReadEnd end = ReadEnd::kTimeout;
  int error = 0;
};

// The speeds a --baud option may name.
bool BaudSupported(long baud);

// What a failed write of the line means to the user: a pseudo-terminal's slave writes EIO
// once its master is closed, so the PC hung up, whether a read or a write notices it first.
std::string WriteTrouble(const std::string& path, int err);

class Line {
 public:
  // Opens the device and puts it in raw mode at the given speed. On failure returns nothing
  // and says why in error. A network form (dockterm/net_device.h) connects instead; its
  // speed is the device server's.
  static std::optional<Line> Open(const std::string& path, long baud, std::string* error);

  // Writes all bytes in one go and waits until they have left. Returns 0 or an errno value.
  int WriteAll(std::string_view bytes);

  // Reads up to max bytes: waits up to first_ms for the first byte, then goes on until the
  // line stays quiet for gap_ms. first_ms 0 takes only what is already there.
  ReadResult Read(size_t max, int first_ms, int gap_ms);

  const std::string& path() const { return path_; }

 private:
  Line(base::UniqueFd fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}
  static std::optional<Line> Connect(const std::string& path, std::string* error);
  // Writes raw bytes (already escaped on a Telnet line); 0 or errno.
  int WriteRaw(std::string_view bytes);

  base::UniqueFd fd_;
  std::string path_;
  bool socket_ = false;
  std::optional<TelnetFilter> telnet_;  // on an rfc2217:// line
};

}  // namespace dockterm
