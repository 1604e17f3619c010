#pragma once
// The far end of a connection for the socket readers: a connected stream socket pair whose
// one end (code_fd) goes to the code under test, while the other end has sent the input and
// then shut its sending side, so the reader sees the input and then the end of the
// connection. What the code sends back is taken by a thread of the peer, so that a reader
// that answers never blocks on a full socket, and is there in replies() after Finish().
#include <string>
#include <thread>

#include "base/unique_fd.h"

namespace fuzz {

class SocketPeer {
 public:
  explicit SocketPeer(const std::string& input);
  ~SocketPeer();
  SocketPeer(const SocketPeer&) = delete;
  SocketPeer& operator=(const SocketPeer&) = delete;

  int code_fd() const { return code_.get(); }
  // The code's end, for code that owns the connection it serves.
  base::UniqueFd TakeCodeEnd() { return std::move(code_); }
  // Closes the code's end and waits for the replies.
  const std::string& Finish();

 private:
  base::UniqueFd code_;
  base::UniqueFd peer_;
  std::thread feeder_;
  std::string replies_;
};

}  // namespace fuzz
