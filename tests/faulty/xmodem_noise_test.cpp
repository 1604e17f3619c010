// XMODEM through a bad line, both ways, file after file: through byte noise (corrupted,
// dropped and doubled bytes at 0.1 % and 1 %) and through lost ACKs. Every file must come
// through intact (byte for byte) or fail cleanly: the earlier file of that name kept, no
// partial file left, and the failure known to the side that asked. A wrong file reported as
// received fails the test at once. The counts (intact, after retries, failed) are printed as
// "figures:" lines; bench/noise.sh runs the same cases with 100 files each way.
#include <filesystem>
#include <iostream>
#include <random>

#include "base/strprintf.h"
#include "faulty_session.h"

using namespace std::chrono_literals;
using namespace testing_support;

namespace {

struct NoiseCase {
  const char* name;
  bool pc_receives;     // SEND: the terminal sends and the PC receives; else RECV
  double rate;          // byte errors in each direction
  long lose_every_ack;  // of the receiver's ACKs
  bool lose_one_ack;    // each file loses one ACK of its own: the 1st, then the 2nd, ...
  int files;            // in the suite; bench/noise.sh asks for 100
  size_t size;          // the largest file; the others are a little shorter
  bool small_blocks;    // 128-byte blocks: dockterm's crc128; the PC's for files under 896 bytes
  long baud;            // the line's pace each way (0: as fast as the pseudo-terminals go)
  int delay_ms;         // and its delay each way
};

std::ostream& operator<<(std::ostream& os, const NoiseCase& c) { return os << c.name; }

std::string Random(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen());
  return s;
}

// What a transfer left behind, from the side of the one that receives.
struct Tally {
  int intact = 0;
  int retried = 0;          // of the intact ones, those whose blocks needed more than one try
  int told_failed = 0;      // of the intact ones, those the sender heard of as failed
  int failed = 0;           // cleanly: the earlier file kept
  int failed_unasked = 0;   // of the failed ones, those whose command never reached the PC
};

// The simulator's block log shows every try beyond the first and every refused block.
bool Retried(const std::string& block_log) {
  return block_log.find("answer=NAK") != std::string::npos ||
         block_log.find("(repeat") != std::string::npos ||
         block_log.find("answer=none") != std::string::npos ||
         block_log.find(" try=2") != std::string::npos ||
         block_log.find("ignored byte") != std::string::npos;
}

std::vector<std::string> Leftovers(const std::string& dir, const std::string& marker) {
  std::vector<std::string> found;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.path().filename().string().find(marker) != std::string::npos)
      found.push_back(e.path().filename());
  return found;
}

class XmodemNoise : public FaultySession, public ::testing::WithParamInterface<NoiseCase> {};

TEST_P(XmodemNoise, EveryFileIsIntactOrCleanlyFailed) {
  const NoiseCase& c = GetParam();
  const std::string term = home_ / "term/";
  std::filesystem::create_directory(term);
  StartProgram("connect=direct\r\n" +
               (c.baud != 0 ? "baudrate=" + std::to_string(c.baud) + "\r\n" : std::string()));
  // The receiver's answers go toward the sender.
  const Toward answers = c.pc_receives ? Toward::kTerminal : Toward::kProgram;
  std::vector<std::string> mode = {"--verbose", "--mode", c.small_blocks ? "crc128" : "crc1k"};
  if (c.baud != 0) mode.insert(mode.end(), {"--baud", std::to_string(c.baud)});
  const int files = FilesEachWay(c.files);

  Tally tally;
  size_t mark = 0;
  for (int i = 1; i <= files; ++i) {
    const size_t size = c.size - static_cast<size_t>((i * 97) % (c.size / 3 + 1));
    const std::string data = Random(size, static_cast<unsigned>(i));
    const std::string earlier = base::StrPrintf("the earlier version of file %d", i);
    const std::string name = base::StrPrintf("%s%03d.bin", c.pc_receives ? "up" : "down", i);
    // Receiver's copy (earlier) and sender's copy (data).
    const std::string target = c.pc_receives ? home_ / name : term + name;
    WriteFile(target, earlier);
    WriteFile(c.pc_receives ? term + name : home_ / name, data);

    LineFaults noise = LineFaults::Noise(c.rate);
    noise.baud = c.baud;
    noise.delay = std::chrono::milliseconds(c.delay_ms);
    line_->SetFaults(c.pc_receives ? Toward::kProgram : Toward::kTerminal, noise);
    noise.lose_every_ack = c.lose_every_ack;
    // Blocks and the EOT: the n-th of them loses its ACK (on RECV the first ACK is the one
    // that starts the transfer).
    const long acks = static_cast<long>((size + 127) / 128) + 2;
    if (c.lose_one_ack) noise.lose_ack = 1 + (i - 1) % acks;
    line_->SetFaults(answers, noise);
    line_->Note(base::StrPrintf("file %d: %s %zu bytes", i, name.c_str(), size));

    const DocktermRun run =
        c.pc_receives ? Dockterm(mode, {"send", term + name, name})
                      : Dockterm(mode, {"recv", name, term + name});
    const size_t from = mark;
    const PcTransfer pc = SettleTransfer(mark, c.pc_receives, name);
    const std::string got = ReadFile(target);
    const bool is_new = got == data;
    const std::string story = base::StrPrintf("file %d (%zu bytes): dockterm status %d: ", i,
                                              size, run.status) +
                              run.out + "\n" + run.err.substr(run.err.size() > 3000
                                                                  ? run.err.size() - 3000
                                                                  : 0) +
                              "\n" + Story(from);
    ASSERT_TRUE(is_new || got == earlier) << "the receiver's file is neither\n" << story;
    if (c.pc_receives) {
      // The PC received: what it reports is what it has.
      ASSERT_EQ(pc.succeeded, is_new) << "the PC's report does not match its file\n" << story;
      ASSERT_TRUE(run.status != 0 || is_new) << "the terminal was told of success\n" << story;
    } else {
      ASSERT_EQ(run.status == 0, is_new) << "the terminal's report does not match\n" << story;
    }
    if (std::getenv("DOCKRUN_NOISE_STORIES")) std::cout << story << "\n";
    if (is_new) {
      ++tally.intact;
      if (Retried(run.err)) ++tally.retried;
      if (run.status != 0) ++tally.told_failed;
    } else {
      ++tally.failed;
      if (!pc.asked) ++tally.failed_unasked;
    }
  }
  EXPECT_EQ(Leftovers(home_.path(), ".part"), std::vector<std::string>{});
  EXPECT_EQ(Leftovers(term, ".dockterm-"), std::vector<std::string>{});

  // The program still answers on a clean line.
  line_->ClearFaults();
  const DocktermRun version = Dockterm({}, {"VERSION"});
  EXPECT_EQ(version.status, 0) << version.out << Story(mark);
  EXPECT_NE(version.out.find("text=\"V5.05\""), std::string::npos) << version.out;

  const std::string figures = base::StrPrintf(
      "figures: %s: %d files, %d intact (%d after retries, %d with the sender told of a "
      "failure), %d failed cleanly (%d before the PC saw the command), 0 wrong\n",
      c.name, files, tally.intact, tally.retried, tally.told_failed, tally.failed,
      tally.failed_unasked);
  std::cout << figures << line_->Summary();
  RecordProperty("figures", figures);
  // A line this bad still lets most files through; all failing would mean a stuck side.
  EXPECT_GT(tally.intact, 0) << figures;
}

// Sizes and counts keep each case to well under a minute on a loaded machine; 1 % noise uses
// 128-byte blocks, since a 1029-byte block meets ten errors on average at that rate and
// almost never arrives whole. All run with CRC-16, the PC's choice unless smallblock is set:
// the 8-bit sum of checksum mode lets about one broken block in 256 through, which at 1 %
// noise gave a wrong file about once in a hundred when we tried (a limit of that mode that no
// receiver can make up for).
INSTANTIATE_TEST_SUITE_P(
    Line, XmodemNoise,
    ::testing::Values(
        NoiseCase{"SendNoise0_1pct", true, 0.001, 0, false, 8, 4000, false, 0, 0},
        NoiseCase{"RecvNoise0_1pct", false, 0.001, 0, false, 6, 4000, false, 0, 0},
        NoiseCase{"SendNoise1pct", true, 0.01, 0, false, 6, 600, true, 0, 0},
        NoiseCase{"RecvNoise1pct", false, 0.01, 0, false, 6, 600, true, 0, 0},
        NoiseCase{"SendLostAcks", true, 0, 0, true, 5, 3000, false, 0, 0},
        NoiseCase{"RecvLostAcks", false, 0, 0, true, 5, 3000, false, 0, 0},
        NoiseCase{"SendEveryFourthAckLost", true, 0, 4, false, 2, 3000, false, 0, 0},
        NoiseCase{"RecvEveryFourthAckLost", false, 0, 4, false, 2, 3000, false, 0, 0},
        // A cradle line's pace, 115200 baud, and a few milliseconds each way.
        NoiseCase{"SendPacedNoise0_1pct", true, 0.001, 0, false, 4, 4000, false, 115200, 5},
        NoiseCase{"RecvPacedNoise0_1pct", false, 0.001, 0, false, 4, 4000, false, 115200, 5}),
    [](const ::testing::TestParamInfo<NoiseCase>& info) { return std::string(info.param.name); });

}  // namespace
