#pragma once
// A bad cradle line for tests: two pseudo-terminal pairs with a relay thread between their
// masters. The program under test opens one end by program_path (its commdevice), the
// terminal (dockterm, or lrzsz through a descriptor) the other by terminal_path; both paths
// are symbolic links to the pairs' slaves. The relay copies the bytes both ways, each
// direction under its own LineFaults (noise, lost ACKs, delay, pacing), and can pull the
// program's side out like an unplugged USB cradle: the pair is closed, so that the program
// reads a hang-up, its link is removed, and after a pause a new pair appears under the same
// path, as the cradle's device comes back when it is plugged in again.
//
// Bytes that reach an end nobody holds open are lost, as on a closed serial port (the relay
// holds no slave open itself). A carrier drop cannot be made on a pseudo-terminal, which has
// no modem lines; Inject puts text such as a modem's "NO CARRIER" on the line instead.
//
// Everything the relay did (each fault, unplug and plug, and the test's Notes) goes to a
// log, for the failure messages of the tests.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/unique_fd.h"
#include "support/line_faults.h"

namespace testing_support {

enum class Toward { kProgram, kTerminal };

class FaultyLine {
 public:
  // Makes both pairs, links the paths (replacing what is there) and starts the relay; every
  // direction starts clean. Throws std::runtime_error when a pair cannot be made.
  FaultyLine(std::string program_path, std::string terminal_path, uint32_t seed);
  ~FaultyLine();  // stops the relay, closes both pairs and removes the links
  FaultyLine(const FaultyLine&) = delete;
  FaultyLine& operator=(const FaultyLine&) = delete;

  const std::string& program_path() const { return program_path_; }
  const std::string& terminal_path() const { return terminal_path_; }

  // Applies to the bytes that come in from now on; bytes already on their way keep theirs.
  void SetFaults(Toward direction, const LineFaults& faults);
  void ClearFaults() {
    SetFaults(Toward::kProgram, {});
    SetFaults(Toward::kTerminal, {});
  }

  // Pulls the program's side out once `after` more bytes have come in toward counted (0: at
  // once), and plugs a new pair in after away. What was on its way to the program, and what
  // comes for it meanwhile, is lost; the program's bytes up to the pull still reach the
  // terminal.
  void Unplug(std::chrono::milliseconds away, Toward counted = Toward::kProgram,
              long after = 0);
  // Waits until the program's side has been pulled out `times` times in all (and is out, or
  // back in when back is set).
  bool WaitForUnplugs(int times, bool back, std::chrono::milliseconds timeout);

  // Puts bytes on the line toward one side as they are, past the faults and the pacing.
  void Inject(Toward direction, const std::string& bytes);
  // A line of the test's own in the log, to mark where a step began.
  void Note(const std::string& text);

  FaultCounts counts(Toward direction) const;
  // The counts of both directions in two lines.
  std::string Summary() const;
  // The last lines of the log, with a first line that says how many were left out.
  std::string Log(size_t last_lines = 300) const;

 private:
  struct Side;
  struct Lane;
  void Run();
  void Wake();
  void Record(const std::string& text);  // mutex held
  void Pump(Side& from, Side& to, Lane& lane, Toward toward);
  void Deliver(Side& to, Lane& lane, Toward toward);
  void PullOut();
  void PlugIn();

  const std::string program_path_;
  const std::string terminal_path_;
  const std::chrono::steady_clock::time_point started_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::unique_ptr<Side> program_;
  std::unique_ptr<Side> terminal_;
  std::unique_ptr<Lane> to_program_;
  std::unique_ptr<Lane> to_terminal_;
  // The armed unplug: once `unplug_left` more bytes have come in toward unplug_counted_.
  bool unplug_armed_ = false;
  Toward unplug_counted_ = Toward::kProgram;
  long unplug_left_ = 0;
  std::chrono::milliseconds unplug_away_{0};
  std::chrono::steady_clock::time_point plug_in_at_{};
  bool out_ = false;
  int unplugs_ = 0;
  std::deque<std::string> log_;
  long log_left_out_ = 0;
  bool stop_ = false;

  base::UniqueFd wake_;  // an eventfd: commands from the test end the relay's wait
  std::thread thread_;
};

}  // namespace testing_support
