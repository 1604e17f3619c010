#pragma once
// The real program headless on the program's end of a faulty line (tests/support/
// faulty_line.h) and the terminal simulator, dockterm, on the other: what the tests of
// transfers, an unplugged cradle and commands through a bad line share.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "support/faulty_line.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace testing_support {

struct DocktermRun {
  int status = -1;  // dockterm's exit status: 0 success, 1 a failure reply or transfer, 2 none
  std::string out;  // its standard output: reply and transfer lines
  std::string err;  // its standard error: the block log of --verbose
};

// What the program's activity list said about one transfer.
struct PcTransfer {
  bool asked = false;    // the command reached its handler
  bool started = false;  // the XMODEM side ran
  bool succeeded = false;
  std::string text;  // the activity list from the command on
};

class FaultySession : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Starts the program with these [setup] lines (connect= among them) and the given
  // DOCKRUN_TIMINGS entries after the fixture's own, and waits for READY.
  void StartProgram(const std::string& setup_lines, const std::string& timings = "");
  // Runs dockterm on the terminal's end with the fixture's time-outs; options go before the
  // device, the command after it.
  DocktermRun Dockterm(const std::vector<std::string>& options,
                       const std::vector<std::string>& command);
  // Reads the program's output until it holds text after from (an offset into Output()).
  bool SeeOutput(const std::string& text, size_t from,
                 std::chrono::milliseconds timeout = std::chrono::seconds(20));
  const std::string& Output() const { return program_->output(); }
  // Waits until the program is done with the transfer command whose output begins at mark,
  // so that the next command meets it reading packets, and tells what it said. mark moves
  // past it. pc_receives: SEND or DBIN (else RECV); name as the command gave it.
  PcTransfer SettleTransfer(size_t& mark, bool pc_receives, const std::string& name);
  // Waits until no byte has gone either way for quiet: what a broken exchange left on its
  // way (a terminal's last resends, the program's answers to them) is over.
  bool WaitForQuiet(std::chrono::milliseconds quiet,
                    std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // For failure messages: the program's last output and the line's log.
  std::string Story(size_t from) const;

  // The program's call read, which is also its wait for the ACK after a transfer's reply.
  static constexpr int kCallReadMs = 1500;

  TempDir home_;
  std::unique_ptr<FaultyLine> line_;
  std::unique_ptr<Child> program_;
};

// How many files each way a transfer test moves: its own count, or DOCKRUN_NOISE_FILES when
// that is set (bench/noise.sh runs the full 100).
int FilesEachWay(int own);

}  // namespace testing_support
