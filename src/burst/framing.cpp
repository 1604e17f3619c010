#include "burst/framing.h"

#include "base/control_bytes.h"
#include "config/log.h"

namespace burst {
namespace {

using base::kStx;
using base::kEtx;
constexpr uint8_t kRingMark = 0x00;

}  // namespace

ChunkPiece StreamFraming::Take(const uint8_t* chunk, size_t len) {
  ChunkPiece piece;
  piece.end = len;
  if (etx_held_) {
    etx_held_ = false;
    if (begun_) {
      // More bytes followed, so the held ETX was data after all.
      piece.held_etx_is_data = true;
    } else {
      // No stream has begun: the ETX closed an empty frame (STX ETX, or ETX alone).
      config::LogVerbose("REMOVE ETX");
    }
  }
  if (filter_ && chunk[piece.end - 1] == kEtx) {
    --piece.end;
    etx_held_ = true;
    if (piece.empty()) return piece;
  }
  if (!begun_) {
    if (piece.end - piece.begin == 1 && chunk[piece.begin] == kRingMark) {
      config::LogVerbose("FILERING MARK");
      piece.begin = piece.end;
      return piece;
    }
    if (filter_ && chunk[piece.begin] == kStx) {
      ++piece.begin;
      config::LogVerbose("REMOVE STX");
    }
    if (piece.empty()) return piece;
    begun_ = true;
    piece.begins_stream = true;
  }
  return piece;
}

}  // namespace burst
