#pragma once
// A transport that delivers the arrivals of a fuzz input (arrivals.h) and swallows what is
// written, so that a line protocol runs on fuzzed bytes without a device and without waiting.
// A read takes bytes of the current arrival; when the arrival is used up the read ends as the
// line's gap time would end it, and a fresh read with nothing yet moves on to the next
// arrival. An empty arrival is a read that times out with nothing. Once every arrival is used
// the line is hung up (ReadEnd::kLost), which ends any loop that waits for more.
#include <string>
#include <vector>

#include "io/transport.h"

namespace fuzz {

class MemoryTransport final : public io::Transport {
 public:
  explicit MemoryTransport(std::vector<std::string> arrivals) : arrivals_(std::move(arrivals)) {}

  size_t WriteAll(const uint8_t* data, size_t len, int timeout_ms) override;
  io::ReadResult Read(uint8_t* buf, size_t len, int total_ms, int gap_ms,
                      io::ReadStart start = io::ReadStart::kFresh) override;
  void FlushInput() override;

  // Everything written so far.
  const std::string& written() const { return written_; }
  // True once every arrival has been read.
  bool drained() const;

 private:
  std::vector<std::string> arrivals_;
  bool begun_ = false;  // a read has entered the first arrival
  size_t current_ = 0;  // the arrival being read, once begun
  size_t pos_ = 0;      // within it
  std::string written_;
};

}  // namespace fuzz
