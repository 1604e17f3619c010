#pragma once
// What one line has done since it started, for the site's monitoring: counters that the
// line's thread (commands, transfers, relays, bursts) bumps and the metrics writer reads from
// a thread of its own, so every field is an atomic and nothing here ever blocks.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace metrics {

// What carried a file or a request.
enum class Kind { kXmodem, kFtp, kIpServer, kHttp, kBurst };
inline constexpr size_t kKinds = 5;
// "xmodem", "ftp", "ipserver", "http", "burst": the kind label's values.
const char* KindName(Kind kind);

// in: the file came to the PC (an upload of the terminal, a fetch from a server, a burst
// stream stored); out: it left the PC.
enum class Way { kIn, kOut };

class LineRecord {
 public:
  // The verbs counted by name; the command table has fewer. A verb beyond them is "other".
  static constexpr size_t kVerbSlots = 32;

  LineRecord() = default;
  LineRecord(const LineRecord&) = delete;
  LineRecord& operator=(const LineRecord&) = delete;

  // The port is open and served (true), or the line waits for its device (false).
  void SetUp(bool up) { up_.store(up ? 1 : 0, std::memory_order_relaxed); }
  // A call (a burst line: a stream) ended at this time, in seconds since the epoch.
  void CallEnded(int64_t unix_seconds);
  // One command packet: verb is the keyword of the command table's entry that answered it
  // (a string that lives as long as the program), nullptr for a verb nobody answered.
  // Only the line's thread counts commands.
  void CountCommand(const char* verb);
  // One file moved whole, with its size.
  void CountFile(Kind kind, Way way, int64_t bytes);
  void CountFailedTransfer(Kind kind) { Add(failed_[Index(kind)], 1); }
  void CountRelayFailure(Kind kind) { Add(relay_failed_[Index(kind)], 1); }
  void CountBurstStored() { Add(burst_stored_, 1); }
  void CountBurstForwarded() { Add(burst_forwarded_, 1); }
  // The stream files waiting to be sent again.
  void SetBurstQueued(int64_t files) { burst_queued_.store(files, std::memory_order_relaxed); }

  // For the writer.
  struct Verb {
    const char* name;  // nullptr for a free slot
    uint64_t count;
  };
  bool up() const { return up_.load(std::memory_order_relaxed) != 0; }
  uint64_t calls() const { return calls_.load(std::memory_order_relaxed); }
  int64_t last_call_end() const { return last_call_end_.load(std::memory_order_relaxed); }
  Verb verb(size_t slot) const;
  uint64_t other_commands() const { return other_.load(std::memory_order_relaxed); }
  uint64_t files(Kind kind, Way way) const { return Get(files_[Index(kind)][WayIndex(way)]); }
  uint64_t bytes(Kind kind, Way way) const { return Get(bytes_[Index(kind)][WayIndex(way)]); }
  uint64_t failed_transfers(Kind kind) const { return Get(failed_[Index(kind)]); }
  uint64_t relay_failures(Kind kind) const { return Get(relay_failed_[Index(kind)]); }
  uint64_t burst_stored() const { return Get(burst_stored_); }
  uint64_t burst_forwarded() const { return Get(burst_forwarded_); }
  int64_t burst_queued() const { return burst_queued_.load(std::memory_order_relaxed); }

 private:
  using Counter = std::atomic<uint64_t>;
  static size_t Index(Kind kind) { return static_cast<size_t>(kind); }
  static size_t WayIndex(Way way) { return way == Way::kIn ? 0 : 1; }
  static void Add(Counter& c, uint64_t n) { c.fetch_add(n, std::memory_order_relaxed); }
  static uint64_t Get(const Counter& c) { return c.load(std::memory_order_relaxed); }

  std::atomic<int> up_{0};
  Counter calls_{0};
  std::atomic<int64_t> last_call_end_{0};
  // A slot's name is published (release) once, before its count is first read (acquire).
  struct VerbSlot {
    std::atomic<const char*> name{nullptr};
    Counter count{0};
  };
  std::array<VerbSlot, kVerbSlots> verbs_;
  Counter other_{0};
  std::array<std::array<Counter, 2>, kKinds> files_{};
  std::array<std::array<Counter, 2>, kKinds> bytes_{};
  std::array<Counter, kKinds> failed_{};
  std::array<Counter, kKinds> relay_failed_{};
  Counter burst_stored_{0};
  Counter burst_forwarded_{0};
  std::atomic<int64_t> burst_queued_{0};
};

}  // namespace metrics
