#pragma once
// The transport on a file descriptor: a serial device, a pseudo-terminal or a socket. The
// descriptor is made non-blocking, so that a write that cannot go on ends at its deadline.
#include <memory>
#include <vector>

#include "base/unique_fd.h"
#include "io/transport.h"

namespace io {

class FdTransport : public Transport {
 public:
  explicit FdTransport(base::UniqueFd fd);
  size_t WriteAll(const uint8_t* data, size_t len, int timeout_ms) override;
  ReadResult Read(uint8_t* buf, size_t len, int total_ms, int gap_ms,
                  ReadStart start = ReadStart::kFresh) override;
  // One read of the whole of len where the bytes are already there, so a long block costs one
  // poll and one read. What the first read took beyond a short block is kept and given to
  // the next read first, as if it had not been read yet.
  ReadResult ReadBlock(uint8_t* buf, size_t len, ReadShape shape, int total_ms,
                       int gap_ms) override;
  void FlushInput() override;
  void SetWake(Wake wake) override;

 protected:
  // For a device layer built on this transport (the serial port's own ioctls).
  int descriptor() const { return fd_.get(); }
  bool is_tty() const { return is_tty_; }
  // Hands the descriptor to a layer that goes on over it (TLS); this transport is done.
  base::UniqueFd ReleaseDescriptor() { return std::move(fd_); }

 private:
  // An empty shape: no block rule.
  ReadResult ReadRule(uint8_t* buf, size_t len, ReadShape shape, int total_ms, int gap_ms,
                      ReadStart start);

  base::UniqueFd fd_;
  bool is_tty_;
  Wake wake_;
  // Bytes read from the descriptor that belong to a later read (at most a block).
  std::vector<uint8_t> held_;
};

std::unique_ptr<Transport> MakeFdTransport(base::UniqueFd fd);

}  // namespace io
