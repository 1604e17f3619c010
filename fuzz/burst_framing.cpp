// Fuzz target: the framing of burst streams. After one options byte the input is arrivals
// (support/arrivals.h): each is what one read of the line brought, cut into reads of at most
// 1024 bytes as the receive loop reads them, and an empty arrival is the silence that ends a
// stream. Every chunk's piece is checked against what the framing may drop: an STX that
// opens the stream, an ETX that ends the chunk (held, and stored when more follows), or a
// chunk of one ring mark before the stream; without the filter the stream is every byte that
// came after the ring marks.
//
// Options byte: bit 0 the STX/ETX filter.
#include <cstdint>
#include <memory>
#include <string>

#include "burst/framing.h"
#include "support/arrivals.h"
#include "support/check.h"

namespace {

constexpr size_t kChunkMax = 1024;
constexpr uint8_t kStx = 0x02;
constexpr uint8_t kEtx = 0x03;

struct Checked {
  explicit Checked(bool f) : filter(f), framing(f) {}
  bool filter;
  burst::StreamFraming framing;
  std::string stored;  // what the receive loop would have written to the stream file
  std::string came;    // every byte since the stream's first non-ring chunk (no filter)
};

void TakeChunk(Checked& s, const uint8_t* chunk, size_t len) {
  const bool was_begun = s.framing.begun();
  const bool was_held = s.framing.etx_held();
  const burst::ChunkPiece p = s.framing.Take(chunk, len);
  FUZZ_CHECK(p.begin <= p.end && p.end <= len, "piece [%zu, %zu) of %zu", p.begin, p.end, len);
  FUZZ_CHECK(p.held_etx_is_data == (was_held && was_begun), "held ETX %d, was held %d, begun %d",
             p.held_etx_is_data, was_held, was_begun);
  FUZZ_CHECK(p.begins_stream == (!was_begun && !p.empty()), "begins %d, was begun %d",
             p.begins_stream, was_begun);
  FUZZ_CHECK(s.framing.begun() == (was_begun || p.begins_stream), "begun changed without data");
  const bool ends_etx = s.filter && chunk[len - 1] == kEtx;
  FUZZ_CHECK(s.framing.etx_held() == ends_etx, "ETX held %d", s.framing.etx_held());
  if (p.held_etx_is_data) s.stored += static_cast<char>(kEtx);
  const bool ring = !was_begun && len - (ends_etx ? 1 : 0) == 1 && chunk[0] == 0;
  if (ring) {
    FUZZ_CHECK(p.empty(), "a ring mark was stored");
  } else {
    FUZZ_CHECK(p.end == len - (ends_etx ? 1 : 0), "end %zu of %zu", p.end, len);
    const bool stx = !was_begun && s.filter && chunk[0] == kStx && p.end > 0;
    FUZZ_CHECK(p.begin == (stx ? 1u : 0u), "begin %zu", p.begin);
  }
  s.stored.append(reinterpret_cast<const char*>(chunk) + p.begin, p.end - p.begin);
  if (was_begun || !ring) s.came.append(reinterpret_cast<const char*>(chunk), len);
}

void EndStream(const Checked& s) {
  if (!s.filter) FUZZ_CHECK(s.stored == s.came, "the stream lost bytes without the filter");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const bool filter = (fuzz::TakeByte(data, size) & 1) != 0;
  auto stream = std::make_unique<Checked>(filter);
  for (const std::string& a : fuzz::SplitArrivals(data, size)) {
    if (a.empty()) {
      EndStream(*stream);
      stream = std::make_unique<Checked>(filter);
      continue;
    }
    const auto* bytes = reinterpret_cast<const uint8_t*>(a.data());
    for (size_t at = 0; at < a.size(); at += kChunkMax)
      TakeChunk(*stream, bytes + at, std::min(kChunkMax, a.size() - at));
  }
  EndStream(*stream);
  return 0;
}
