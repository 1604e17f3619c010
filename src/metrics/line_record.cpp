#include "metrics/line_record.h"

#include <cstring>

namespace metrics {

const char* KindName(Kind kind) {
  switch (kind) {
    case Kind::kXmodem: return "xmodem";
    case Kind::kFtp: return "ftp";
    case Kind::kIpServer: return "ipserver";
    case Kind::kHttp: return "http";
    case Kind::kBurst: return "burst";
  }
  return "other";
}

void LineRecord::CallEnded(int64_t unix_seconds) {
  last_call_end_.store(unix_seconds, std::memory_order_relaxed);
  Add(calls_, 1);
}

void LineRecord::CountCommand(const char* verb) {
  if (verb == nullptr) {
    Add(other_, 1);
    return;
  }
  // The line's thread is the only one that takes a slot, so a free slot stays free until
  // this thread fills it; the writer sees a name only once it is set.
  for (VerbSlot& slot : verbs_) {
    const char* name = slot.name.load(std::memory_order_relaxed);
    if (name == nullptr) {
      slot.name.store(verb, std::memory_order_release);
      name = verb;
    }
    if (name == verb || std::strcmp(name, verb) == 0) {
      Add(slot.count, 1);
      return;
    }
  }
  Add(other_, 1);
}

void LineRecord::CountFile(Kind kind, Way way, int64_t bytes) {
  Add(files_[Index(kind)][WayIndex(way)], 1);
  if (bytes > 0) Add(bytes_[Index(kind)][WayIndex(way)], static_cast<uint64_t>(bytes));
}

LineRecord::Verb LineRecord::verb(size_t slot) const {
  const VerbSlot& s = verbs_[slot];
  const char* name = s.name.load(std::memory_order_acquire);
  return {name, name ? Get(s.count) : 0};
}

}  // namespace metrics
