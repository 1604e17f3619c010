#pragma once
// The real program on one end of a pseudo-terminal pair, the test as the terminal on the
// other. The program runs headless in a fresh home directory with a direct line.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/pty.h"
#include "support/temp_dir.h"

namespace testing_support {

std::string Packet(const std::string& body);  // STX, body, checksum
std::string Reply(char status, const std::string& text, char lead = '\x02');

class LineTest : public ::testing::Test {
 protected:
  // Starts dockrun with these extra [setup] lines and program arguments, and waits for READY.
  void Start(const std::string& setup_lines = "", const std::vector<std::string>& args = {});
  // Makes Start run the program as user nobody when the tests run as root, who passes every
  // file permission. The home directory as it is now and the line go to that user; files
  // made afterwards stay root's. Does nothing for a test run by anyone else.
  void RunUnprivileged();
  static constexpr unsigned kNobody = 65534;
  // Sends a packet with this body and returns what came back.
  std::string Ask(const std::string& body, size_t expect_len = 600,
                  std::chrono::milliseconds total = std::chrono::milliseconds(8000));
  std::string Output() const { return child_ ? child_->output() : std::string(); }
  // Reads more of the program's output until it holds text.
  bool SeeOutput(const std::string& text,
                 std::chrono::milliseconds timeout = std::chrono::milliseconds(10000));

  TempDir home_;
  PtyPair line_;
  std::string device_;  // the program's device when not the pty pair's slave
  std::unique_ptr<Child> child_;
  bool unprivileged_ = false;
  // The program's times for this test, as DOCKRUN_TIMINGS takes them ("call.read=500,...").
  // They come after kShrunkTimings, so that a name given here wins.
  std::string timings_;
  // The fixed times every test runs with unless it names them: a read of a second (the stop
  // and the end of a call are seen at the end of a read) and short pauses before a reply and
  // before a receive.
  // Their real values are checked once where the defaults are.
  static constexpr const char* kShrunkTimings =
      "call.read=1000,call.receive_pause=50,call.reply_pause=1";
  // When above 0, the program runs with this file size limit (support/small_disk.h).
  long file_size_limit_kib_ = 0;
  // The line's inter-character delay in ms: the quiet that ends a packet.
  int interchardelay_ = 30;
};

}  // namespace testing_support
