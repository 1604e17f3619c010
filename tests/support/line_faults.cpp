/*
 * Settles each byte's fate with one uniform draw against stacked chances, after the ACK rules have
 * had first claim, and tallies the result in the same call.
 */
#include "support/line_faults.h"

namespace testing_support {
namespace {

constexpr uint8_t kAck = 0x06;

}  // namespace

LineFaults LineFaults::Noise(double rate) {
  LineFaults f;
  f.corrupt = f.drop = f.duplicate = rate / 3;
  return f;
}

const char* FateName(Fate fate) {
  switch (fate) {
    case Fate::kPassed:
      return "passed";
    case Fate::kCorrupted:
      return "corrupted";
    case Fate::kDropped:
      return "dropped";
    case Fate::kDuplicated:
      return "duplicated";
    case Fate::kAckLost:
      break;
  }
  return "ACK lost";
}

Fate FaultDice::Apply(uint8_t b, std::string& out, uint8_t* corrupted_to) {
  ++counts_.bytes;
  // Both draws happen for every byte (see the header).
  const double u = static_cast<double>(gen_()) / 4294967296.0;
  const auto mask = static_cast<uint8_t>(1 + gen_() % 255);  // never 0: the byte changes
  if (b == kAck) {
    ++counts_.acks;
    ++acks_;
    // With lose_ack 2 and lose_every_ack 3, ACKs 2, 3, 6 and 9 vanish; acks_ restarts with each
    // plan, while counts_.acks runs on.
    if ((plan_.lose_ack != 0 && acks_ == plan_.lose_ack) ||
        (plan_.lose_every_ack > 0 && acks_ % plan_.lose_every_ack == 0)) {
      ++counts_.acks_lost;
      return Fate::kAckLost;
    }
  }
  // u stays below 1, so a chance of 1.0 hits every byte and 0 hits none.
  if (u < plan_.corrupt) {
    const auto changed = static_cast<uint8_t>(b ^ mask);
    out += static_cast<char>(changed);
    if (corrupted_to) *corrupted_to = changed;
    ++counts_.corrupted;
    return Fate::kCorrupted;
  }
  // The chances stack: with corrupt 0.02 and drop 0.03, a u of 0.04 drops the byte. Once they add
  // up to 1, later fates are never reached.
  if (u < plan_.corrupt + plan_.drop) {
    ++counts_.dropped;
    return Fate::kDropped;
  }
  out += static_cast<char>(b);
  if (u < plan_.corrupt + plan_.drop + plan_.duplicate) {
    out += static_cast<char>(b);
    ++counts_.duplicated;
    return Fate::kDuplicated;
  }
  return Fate::kPassed;
}

}  // namespace testing_support
