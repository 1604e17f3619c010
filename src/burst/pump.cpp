#include "burst/pump.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <utility>

namespace burst {
namespace {

constexpr int kChunkMax = 1024;
// The longest single read: a stop is seen this soon when no chunk is arriving.
constexpr int kPollMs = 100;
// What one forward may hold in memory. A device at 115200 baud fills it in an hour and a
// half, far beyond any server time-out; an operator who leaves the retry question open for
// longer loses what comes after, as the port's own queue would have lost it much sooner.
constexpr size_t kKeptMax = 64u << 20;

int MillisecondsLeft(Clock::time_point until) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
  return static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, left.count()));
}

}  // namespace

ForwardPump::ForwardPump(serial::CommPort& port, const BurstTimings& timings,
                         const HeldInput& held)
    : port_(port),
      gap_(timings.stream_gap_ms),
      interchar_ms_(port.options().interchardelay),
      read_{{}, held.silent_since, 0},
      thread_([this](std::stop_token stop) { Run(stop); }) {}

void ForwardPump::Finish(HeldInput& held) {
  thread_.request_stop();
  thread_.join();
  for (auto& chunk : read_.chunks) held.chunks.push_back(std::move(chunk));
  read_.chunks.clear();
  held.silent_since = read_.silent_since;
  held.dropped += read_.dropped;
}

void ForwardPump::Close(std::vector<uint8_t>& chunk, Clock::time_point at) {
  if (kept_ + chunk.size() <= kKeptMax) {
    kept_ += chunk.size();
    read_.chunks.push_back(std::move(chunk));
  } else {
    read_.dropped += static_cast<long>(chunk.size());
  }
  chunk.clear();
  read_.silent_since = at;
}

void ForwardPump::Run(std::stop_token stop) {
  std::array<uint8_t, kChunkMax + 1> buf;
  std::vector<uint8_t> chunk;
  // The reads here are far shorter than the receive loop's. When one ends at its time-out
  // with bytes, the chunk may still be arriving: it goes on as long as the next byte follows
  // within the inter-character gap, so chunks end where one long read would have ended them
  // (a chunk's first byte decides about STX and the ring mark).
  bool cut = false;
  while (!port_.lost()) {
    if (!cut && read_.silent_since && Clock::now() - *read_.silent_since >= gap_) {
      read_.chunks.emplace_back();  // the stream gap passed: the stream is over
      read_.silent_since.reset();
    }
    if (stop.stop_requested() && !cut) break;
    int timeout = cut ? interchar_ms_ : kPollMs;
    // A read must not run past the end of the stream gap, so that a chunk that follows
    // later is known to begin a new stream.
    if (!cut && read_.silent_since)
      timeout = std::min(timeout, MillisecondsLeft(*read_.silent_since + gap_));
    const int room = kChunkMax - static_cast<int>(chunk.size());
    const Clock::time_point start = Clock::now();
    const int n = serial::comm_read(port_, buf.data(), room, timeout, serial::kNoBlockHint);
    const Clock::time_point end = Clock::now();
    if (n > 0) {
      heard_.store(true, std::memory_order_release);
      chunk.insert(chunk.end(), buf.begin(), buf.begin() + n);
      cut = n < room && end - start >= std::chrono::milliseconds(timeout);
      if (!cut) Close(chunk, end);
    } else if (cut) {
      Close(chunk, start);  // nothing followed within the gap: the chunk ended at the cut
      cut = false;
    }
  }
  if (!chunk.empty()) Close(chunk, Clock::now());  // the line was lost in mid-chunk
}

}  // namespace burst
