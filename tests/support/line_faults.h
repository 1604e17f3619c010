#pragma once
// What a bad serial line does to the bytes of one direction, and the seeded choice of each
// byte's fate. The relay in faulty_line.h passes every byte through one of these per
// direction; on its own it is plain arithmetic, which its tests check without a line.
//
// Two numbers are drawn from the generator for every byte, whatever its fate, so that the
// n-th byte of a direction meets the same fate under the same seed and plan, however the
// bytes before it fared.
#include <chrono>
#include <cstdint>
#include <random>
#include <string>

namespace testing_support {

struct LineFaults {
  double corrupt = 0;    // chance per byte that it arrives changed (never as itself)
  double drop = 0;       // chance per byte that it is lost
  double duplicate = 0;  // chance per byte that it arrives twice
  // The n-th ACK (byte 0x06) counted from when the plan is set is lost (1: the next one);
  // 0 for none. lose_every_ack k loses every k-th. Only the direction that carries the
  // receiver's answers holds nothing but control bytes; elsewhere 0x06 may be data.
  long lose_ack = 0;
  long lose_every_ack = 0;
  std::chrono::milliseconds delay{0};  // every byte arrives this much later
  long baud = 0;  // paced at baud / 10 bytes a second (8N1); 0: as fast as the line takes them

  // Byte errors at rate: each byte is corrupted, dropped or duplicated, each with a third of
  // the chance.
  static LineFaults Noise(double rate);
};

enum class Fate { kPassed, kCorrupted, kDropped, kDuplicated, kAckLost };
const char* FateName(Fate fate);

struct FaultCounts {
  long bytes = 0;  // that came in
  long corrupted = 0;
  long dropped = 0;
  long duplicated = 0;
  long acks = 0;       // ACK bytes that came in
  long acks_lost = 0;  // of those, lost by the plan's ACK rules
  long unheard = 0;    // lost because nobody held the far end open (counted by the relay)
  long injected = 0;   // put on the line by the test, past the faults
};

class FaultDice {
 public:
  explicit FaultDice(uint32_t seed) : gen_(seed) {}
  // A new plan; the ACK count starts again from 0. The generator goes on.
  void set_plan(const LineFaults& plan) {
    plan_ = plan;
    acks_ = 0;
  }
  const LineFaults& plan() const { return plan_; }
  // The fate of byte b: what arrives in its place is appended to out (nothing, b, b twice,
  // or a changed byte). corrupted_to gets the changed byte.
  Fate Apply(uint8_t b, std::string& out, uint8_t* corrupted_to = nullptr);
  const FaultCounts& counts() const { return counts_; }
  FaultCounts& counts() { return counts_; }

 private:
  std::mt19937 gen_;
  LineFaults plan_;
  long acks_ = 0;
  FaultCounts counts_;
};

}  // namespace testing_support
