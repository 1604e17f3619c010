#pragma once
// What may end a read's wait before its time-out: a descriptor that turns readable when it
// may have come, and the test whether it has (which may also clear a readiness left over from
// an earlier one). The line code hands in the stop request this way; the transport knows no
// requests.
//
// The rule of a woken read: a read that no byte has reached yet ends once the wake has come
// and the line then stays quiet for the read's gap time; a read that has bytes goes on by its
// usual rules (the gap, the length, its total time), so that bytes on their way are read
// whole.
namespace io {

struct Wake {
  int fd = -1;
  bool (*came)() = nullptr;
  explicit operator bool() const { return fd >= 0 && came; }
};

}  // namespace io
