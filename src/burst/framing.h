#pragma once
// The framing of a burst stream, chunk by chunk: what of each chunk the line read is stored.
// With the filter on, an STX that opens a stream is dropped, and an ETX that ends a chunk is
// held back until the next chunk shows whether it was data (more bytes of the stream follow)
// or the end of the frame. A chunk of one ring-mark byte before a stream has begun is the
// device's ring and no data.
#include <cstddef>
#include <cstdint>

namespace burst {

// What to store of one chunk, in this order: the held ETX when it proved to be data, then
// the chunk's bytes [begin, end). begins_stream: these are the stream's first bytes.
struct ChunkPiece {
  bool held_etx_is_data = false;
  bool begins_stream = false;
  size_t begin = 0;
  size_t end = 0;
  bool empty() const { return begin == end; }
};

class StreamFraming {
 public:
  explicit StreamFraming(bool filter) : filter_(filter) {}

  // The piece of the next chunk of len bytes (len > 0) to store. Logs what it drops at the
  // verbose level.
  ChunkPiece Take(const uint8_t* chunk, size_t len);

  // True once a chunk has begun the stream.
  bool begun() const { return begun_; }
  // True when the last chunk ended with an ETX that was not stored.
  bool etx_held() const { return etx_held_; }

 private:
  const bool filter_;
  bool begun_ = false;
  bool etx_held_ = false;
};

}  // namespace burst
