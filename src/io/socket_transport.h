#pragma once
// The transport on a connected stream socket, for the network clients (FTP control and data,
// the IP server, HTTP) and for a line that runs over a socket.
//
// Besides the line reads it inherits, it has the calls a client protocol needs: one receive
// of what has come and a whole send. Every wait of these is
// bounded three ways:
//   - the wait itself (the "each wait" time of a protocol: no byte for that long);
//   - the operation's overall bound (SetBound): a reply, a header block or a whole exchange
//     that has not completed by then fails, however steadily its bytes trickle in;
//   - the rate floor (SetRateFloor): a transfer that moves fewer than min_bytes within a
//     window fails, so that a peer sending a byte now and then cannot hold a line for good;
// and the wake (SetWake) ends any of them at once, bytes flowing or not: a stop request must
// not wait for a transfer to finish.
#include <sys/types.h>

#include <cstddef>

#include "base/deadline.h"
#include "base/unique_fd.h"
#include "io/fd_transport.h"
#include "io/wake.h"

namespace io {

// How a socket call ended.
enum class NetEnd {
  kOk,       // bytes moved (a receive: at least one; a send: all of them)
  kClosed,   // the peer ended the stream (a receive of 0)
  kTimeout,  // the wait's own time passed without a byte
  kBound,    // the overall bound passed
  kSlow,     // the rate floor was not met
  kStopped,  // the wake came
  kFailed,   // the socket failed; error holds errno
};

struct NetResult {
  size_t count = 0;  // bytes moved, also when the call failed part-way
  NetEnd end = NetEnd::kOk;
  int error = 0;
  bool ok() const { return end == NetEnd::kOk; }
  // A wait that ran out one way or another (its own time, the bound, the floor).
  bool timed_out() const {
    return end == NetEnd::kTimeout || end == NetEnd::kBound || end == NetEnd::kSlow;
  }
};

// Fewer than min_bytes moved (both ways together) within any window_ms: a stall. 0 for none.
struct RateFloor {
  long long min_bytes = 0;
  int window_ms = 0;
  explicit operator bool() const { return min_bytes > 0 && window_ms > 0; }
};

class SocketTransport : public FdTransport {
 public:
  explicit SocketTransport(base::UniqueFd fd);
  int fd() const { return descriptor(); }

  // From now until it is set again; Never() for none.
  void SetBound(base::Deadline bound) { bound_ = bound; }
  base::Deadline bound() const { return bound_; }
  // Starts a new window now; an empty floor switches it off.
  void SetRateFloor(RateFloor floor);

  // At most len bytes, as soon as any are there; wait_ms bounds the wait for the first one
  // (0 or less: no limit of its own).
  virtual NetResult Receive(void* buf, size_t len, int wait_ms);
  // All len bytes; wait_ms bounds each wait for room, so a slow reader that keeps taking is
  // waited for. Never raises SIGPIPE.
  virtual NetResult Send(const void* data, size_t len, int wait_ms);
  // Whether the wake has come; checked on every wait and, while bytes flow without waits, at
  // least every few hundred milliseconds.
  bool Stopped();
  // The connected socket, for a layer that goes on over it (io/tls_transport.h): this
  // transport is done with it and must only be destroyed.
  base::UniqueFd ReleaseSocket() { return ReleaseDescriptor(); }

 protected:
  // For a layer over the socket (TLS), which moves its bytes its own way but waits, counts
  // and stops by the same rules.
  // Waits for events on the socket until the wait's own deadline: kOk when they came (or an
  // error that the next call reports), else why the wait ended.
  NetEnd WaitFor(short events, base::Deadline own);
  // Counts moved bytes against the rate floor.
  void Moved(size_t n);
  // kOk, or kSlow when the window ended short (a window that was met starts the next one).
  NetEnd CheckFloor(base::Clock::time_point now);
  // The look at the wake that a call makes before it moves bytes: true when the wake has come
  // and the last look is long enough ago (bytes that flow without waits still see a stop).
  bool StopSeenBeforeMove();

 private:
  base::Deadline bound_;
  RateFloor floor_;
  base::Clock::time_point window_start_{};
  long long window_moved_ = 0;
  base::Clock::time_point last_stop_check_{};
};

}  // namespace io
