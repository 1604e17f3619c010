#pragma once
// An independent XMODEM implementation for the far end of a test's serial line: lrzsz's sx
// (sender) or rx (receiver), run as the PC's side of a transfer.
//
// The program does not get the pseudo-terminal's master itself. Its standard input and
// output are one end of a socket pair, and a thread pumps bytes between the other end and the
// line's descriptor. rx flushes its terminal when it exits, which on a pty can swallow its
// last ACK; on a socket that flush fails harmlessly, and lrzsz's other terminal calls
// (raw mode, speed) fail the same way without effect on the bytes.
//
// lrzsz refuses absolute paths, so the program runs in dir and is given names relative to it.
#include <sys/types.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/unique_fd.h"

namespace testing_support {

class LrzszPeer {
 public:
  // Starts program (e.g. {"sx", "-k", "data.bin"}) in dir, speaking on line_fd, which the
  // test must not read or write until Wait has returned.
  LrzszPeer(int line_fd, const std::string& dir, const std::vector<std::string>& program);
  ~LrzszPeer();  // stops the pump and kills a program still running
  LrzszPeer(const LrzszPeer&) = delete;
  LrzszPeer& operator=(const LrzszPeer&) = delete;

  // The program's exit status, -1 on time-out; the pump has stopped when this returns.
  int Wait(std::chrono::milliseconds timeout);
  // What the program said on standard error, for failure messages.
  std::string messages();

 private:
  void Pump();
  void StopPump();

  int line_fd_;
  pid_t pid_ = -1;
  bool reaped_ = false;
  base::UniqueFd socket_;
  base::UniqueFd errors_;                  // the program's standard error
  base::UniqueFd wake_read_, wake_write_;  // a byte here ends the pump early
  std::thread pump_;
  std::mutex mutex_;
  std::string messages_;
};

}  // namespace testing_support
