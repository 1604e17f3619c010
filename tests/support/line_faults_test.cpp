// The seeded fate of each byte: the same under the same seed whatever came before, the
// chances as planned, and the ACK rules counting from the plan.
#include "support/line_faults.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace testing_support {
namespace {

std::vector<Fate> Fates(FaultDice& dice, const std::string& bytes, std::string* out = nullptr) {
  std::vector<Fate> fates;
  std::string arrived;
  for (char c : bytes) fates.push_back(dice.Apply(static_cast<uint8_t>(c), arrived));
  if (out) *out = arrived;
  return fates;
}

TEST(LineFaults, TheSameSeedGivesTheNthByteTheSameFateWhateverTheBytes) {
  const LineFaults noise = LineFaults::Noise(0.2);
  FaultDice a(7), b(7), other(8);
  a.set_plan(noise);
  b.set_plan(noise);
  other.set_plan(noise);
  // Different values (no ACKs) meet the same fates: a resent block gets its own fate from the
  // position it holds, not from what it carries.
  std::vector<Fate> fa = Fates(a, std::string(2000, 'a'));
  std::vector<Fate> fb = Fates(b, std::string(2000, 'b'));
  EXPECT_EQ(fa, fb);
  EXPECT_NE(fa, Fates(other, std::string(2000, 'a')));
}

TEST(LineFaults, EachFateDoesWhatItSays) {
  FaultDice dice(3);
  dice.set_plan(LineFaults::Noise(0.5));
  std::string in;
  for (int i = 0; i < 3000; ++i) in += static_cast<char>(i % 251);
  size_t expected_size = 0;
  for (char c : in) {
    std::string out;
    uint8_t changed = 0;
    Fate fate = dice.Apply(static_cast<uint8_t>(c), out, &changed);
    switch (fate) {
      case Fate::kPassed:
        EXPECT_EQ(out, std::string(1, c));
        break;
      case Fate::kCorrupted:
        ASSERT_EQ(out.size(), 1u);
        EXPECT_NE(out[0], c) << "a corrupted byte never arrives as itself";
        EXPECT_EQ(static_cast<uint8_t>(out[0]), changed);
        break;
      case Fate::kDropped:
        EXPECT_TRUE(out.empty());
        break;
      case Fate::kDuplicated:
        EXPECT_EQ(out, std::string(2, c));
        break;
      case Fate::kAckLost:
        ADD_FAILURE() << "no ACK rule is set";
        break;
    }
    expected_size += out.size();
  }
  const FaultCounts& n = dice.counts();
  EXPECT_EQ(n.bytes, 3000);
  EXPECT_EQ(static_cast<long>(expected_size), n.bytes - n.dropped + n.duplicated);
}

// A fixed seed makes these figures fixed too; the bands only say the chances are the planned
// ones (a third each of the rate), not a stray factor of ten.
TEST(LineFaults, ChancesAreThePlannedOnes) {
  const struct {
    double rate;
    long bytes;
  } cases[] = {{0.001, 300000}, {0.01, 100000}};
  for (const auto& c : cases) {
    FaultDice dice(11);
    dice.set_plan(LineFaults::Noise(c.rate));
    Fates(dice, std::string(static_cast<size_t>(c.bytes), 'x'));
    const double third = c.rate / 3 * static_cast<double>(c.bytes);  // 100 and 333
    for (long n : {dice.counts().corrupted, dice.counts().dropped, dice.counts().duplicated}) {
      EXPECT_GT(n, third * 0.7) << c.rate;
      EXPECT_LT(n, third * 1.3) << c.rate;
    }
  }
}

TEST(LineFaults, AckRulesCountFromThePlan) {
  const struct {
    long nth, every;
    std::string kept;  // of the ACKs 1..6, marked by the following digit
  } cases[] = {
      {0, 0, "123456"}, {1, 0, "23456"}, {3, 0, "12456"}, {0, 2, "135"},
      {0, 3, "1245"},   {2, 3, "145"},   {9, 0, "123456"},
  };
  for (const auto& c : cases) {
    FaultDice dice(1);
    dice.set_plan({});
    Fates(dice, "\x06\x06\x06");  // before the plan: not counted
    LineFaults plan;
    plan.lose_ack = c.nth;
    plan.lose_every_ack = c.every;
    dice.set_plan(plan);
    std::string in;
    for (char d = '1'; d <= '6'; ++d) in += std::string("\x06") + d;
    std::string out;
    Fates(dice, in, &out);
    std::string kept;
    for (size_t i = 0; i < out.size(); ++i)
      if (out[i] == '\x06' && i + 1 < out.size()) kept += out[i + 1];
    EXPECT_EQ(kept, c.kept) << "lose_ack " << c.nth << " every " << c.every;
    EXPECT_EQ(dice.counts().acks, 9);
    EXPECT_EQ(dice.counts().acks_lost, static_cast<long>(6 - c.kept.size()));
  }
}

TEST(LineFaults, OtherBytesThanAckAreNeverLostByTheAckRules) {
  FaultDice dice(5);
  LineFaults plan;
  plan.lose_every_ack = 1;
  dice.set_plan(plan);
  std::string out;
  Fates(dice, "\x15\x06" "C\x06\x18\x04", &out);
  EXPECT_EQ(out, "\x15" "C\x18\x04");
}

}  // namespace
}  // namespace testing_support
