#pragma once
// Whole-file copy and size query, shared by the terminal's file commands, the transfer phase,
// burst receive and the log archive.
#include <chrono>
#include <string>

#include "fs/fileio.h"

namespace fs {

// How long DoCopy waits for a destination that another process holds.
struct CopyTimings {
  int lock_attempts = 100;
  std::chrono::milliseconds lock_pause{200};
};

inline constexpr int kCopySourceFailed = -1;  // the source cannot be opened
inline constexpr int kCopyTargetFailed = -2;  // the destination cannot be opened
inline constexpr int kCopyTargetLocked = -3;  // another process held the destination throughout
inline constexpr int kCopyShortWrite = -4;    // the copy is incomplete

// What made a copy fail, for the log lines the caller writes (config::DoCopy): the open that
// failed and the file it named, or the read that broke off. Left at kNone by a copy that
// succeeds or found its destination locked throughout.
struct CopyFailure {
  enum class Step { kNone, kOpenSource, kOpenTarget, kRead };
  Step step = Step::kNone;
  int error = 0;     // the errno
  std::string path;  // the file that could not be opened (the open steps)
};

// Copies source to destination, replacing it or, with append set, adding to its end. The
// destination is opened without sharing (an exclusive flock); while another process holds
// it the open is retried every 200 ms, up to 100 times. Both must be regular files (or a new
// destination); a directory, FIFO, device or socket is refused without being opened. With
// Links::kRefuse both are paths the access check resolved, and a link on either is refused
// (see fileio.h).
// A copy that fails leaves the destination as it was: a replacement is written beside it and
// takes its name once complete (keeping its mode and owner, see replacement.h), and an append
// that stops short is cut back to the earlier length. With ExecBits::kDrop the destination
// loses its execute bits. *failure tells what failed; nothing is logged here.
[[nodiscard]] int DoCopy(const std::string& source, const std::string& destination, bool append,
                         CopyFailure* failure, const CopyTimings& timings = {},
                         Links links = Links::kFollow, ExecBits exec = ExecBits::kKeep);

// Size in bytes; 0 when the file does not exist, cannot be opened or is empty, and for
// anything that is no regular file (a directory, a FIFO, a device, a socket), which is
// never opened. A temporary file (IsTemporaryPath) counts as not there: its content is on
// its way to another file, and a run that was killed may have left it half written. The
// commands that send a local file (RECV, the relays' sends) go by this size.
long FileSize(const std::string& path);

}  // namespace fs
