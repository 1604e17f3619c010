#pragma once
// The real program in burst mode on one end of a pseudo-terminal pair, the test as the
// sending device on the other. The program runs headless in a fresh home directory, which is
// also its working directory (workdir is left empty).
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/eventually.h"
#include "support/process.h"
#include "support/pty.h"
#include "support/temp_dir.h"

namespace testing_support {

// The bytes that frame a stream on the line.
inline const std::string kStx(1, '\x02');
inline const std::string kEtx(1, '\x03');

// n bytes of numbered words, tagged: a dropped, doubled or reordered piece shows, and no byte
// is a control byte.
std::string Counted(size_t n, char tag);

class BurstTest : public ::testing::Test {
 public:
  // The silence that ends a stream, shrunk from the program's second: a test pauses well
  // beyond it to split streams and well within it (yet past the inter-character delay) to
  // keep one.
  static constexpr std::chrono::milliseconds kStreamGap{500};
  static constexpr std::chrono::milliseconds kBeyondTheGap = 2 * kStreamGap;
  static constexpr std::chrono::milliseconds kWithinTheGap{200};

 protected:
  // Writes burst.ini (none when absent) and the main INI file with these extra [setup] lines,
  // starts dockrun, and waits until it has the line open.
  void Start(const std::optional<std::string>& burst_ini, const std::string& setup_lines = "");
  std::string Output() const { return child_ ? child_->output() : std::string(); }
  bool SeeOutput(const std::string& text,
                 std::chrono::milliseconds timeout = std::chrono::milliseconds(15000));
  // Waits until the output holds text n times.
  bool SeeCount(const std::string& text, size_t n,
                std::chrono::milliseconds timeout = std::chrono::milliseconds(30000));
  // The stream file of call number n in the home directory.
  std::string StreamFile(long n) const;

  // DOCKRUN_TIMINGS entries added to the fixture's own, and switches added to the command
  // line; both are read by Start.
  std::string timings_;
  std::vector<std::string> switches_;
  // When above 0, the program runs with this file size limit (support/small_disk.h).
  long file_size_limit_kib_ = 0;
  TempDir home_;
  PtyPair line_;
  // The program's device when not the pty pair's slave (a network cradle serving it); Start
  // then does not wait for the open, which the test sees at the device server.
  std::string device_;
  std::unique_ptr<Child> child_;
};

}  // namespace testing_support
