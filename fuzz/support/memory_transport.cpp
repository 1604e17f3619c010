#include "support/memory_transport.h"

#include <cerrno>
#include <cstring>

namespace fuzz {

size_t MemoryTransport::WriteAll(const uint8_t* data, size_t len, int) {
  written_.append(reinterpret_cast<const char*>(data), len);
  return len;
}

io::ReadResult MemoryTransport::Read(uint8_t* buf, size_t len, int, int, io::ReadStart start) {
  io::ReadResult r;
  if (len == 0) {
    r.end = io::ReadEnd::kFull;
    return r;
  }
  for (;;) {
    if (begun_ && pos_ < arrivals_[current_].size()) {
      const std::string& a = arrivals_[current_];
      const size_t take = std::min(len - r.count, a.size() - pos_);
      std::memcpy(buf + r.count, a.data() + pos_, take);
      pos_ += take;
      r.count += take;
      if (r.count == len) {
        r.end = io::ReadEnd::kFull;
        return r;
      }
      continue;
    }
    // The arrival is used up: a read that has bytes, or that continues one, ends at the gap.
    if (r.count > 0 || start == io::ReadStart::kContinued) {
      r.end = io::ReadEnd::kGap;
      return r;
    }
    const size_t next = begun_ ? current_ + 1 : 0;
    if (next >= arrivals_.size()) {
      // Nothing more will come: the line is gone.
      r.end = io::ReadEnd::kLost;
      r.error = EIO;
      return r;
    }
    begun_ = true;
    current_ = next;
    pos_ = 0;
    if (arrivals_[current_].empty()) {
      r.end = io::ReadEnd::kTimeout;  // the silence outlasts the read
      return r;
    }
  }
}

bool MemoryTransport::drained() const {
  const size_t next = begun_ ? current_ + 1 : 0;
  return next >= arrivals_.size() && (!begun_ || pos_ == arrivals_[current_].size());
}

void MemoryTransport::FlushInput() {
  if (begun_) pos_ = arrivals_[current_].size();
}

}  // namespace fuzz
