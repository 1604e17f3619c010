#pragma once
// A Hayes-compatible modem for tests, on the master side of a pseudo-terminal pair whose
// slave the code under test opens. In command mode it answers AT command lines (echo after
// E0/E1, word or numeric results after V0/V1); asked to ring, it reports RING and then, when
// told to, "CONNECT 9600". Online, the line's bytes pass through to the test, which plays the
// terminal, until the escape "+++" framed by guard silences brings it back to command mode.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

class HayesModem {
 public:
  struct Options {
    bool echo = true;     // power-up state, as E1
    bool verbose = true;  // power-up state, as V1
    // A command line (without "AT" and the carriage return, letter case ignored) that is
    // answered ERROR.
    std::string error_command;
    // Delay between the echo and the result of a command.
    std::chrono::milliseconds result_delay{0};
    std::chrono::milliseconds ring_interval{40};
    // Escape guard times this modem insists on; a caller that keeps the usual half a second
    // before "+++" and one and a half seconds after it passes with room to spare. A test that
    // shrinks the caller's guards shrinks these below them.
    std::chrono::milliseconds guard_before{400};
    std::chrono::milliseconds guard_after{800};
  };

  HayesModem(int master_fd, Options options);
  explicit HayesModem(int master_fd) : HayesModem(master_fd, Options()) {}
  ~HayesModem();
  HayesModem(const HayesModem&) = delete;
  HayesModem& operator=(const HayesModem&) = delete;

  // Reports RING rings times (forever when rings < 0), then CONNECT 9600 when connect is set.
  void Ring(int rings, bool connect);
  // The far modem dropped the carrier: reports NO CARRIER and returns to command mode.
  void DropCarrier();

  bool online() const;
  // Every command line received, without the carriage return, in order.
  std::vector<std::string> Commands() const;
  // Waits until command has been received count times in all.
  bool WaitForCommand(const std::string& command, int count, std::chrono::milliseconds timeout);
  // Waits until the modem is online (wanted true) or in command mode (false).
  bool WaitForOnline(bool wanted, std::chrono::milliseconds timeout);
  // Escapes accepted so far, and the silence before the "+++" of the last one.
  int escapes() const;
  std::chrono::milliseconds last_escape_guard() const;

  // Online only: bytes to and from the line, as the terminal on the far end sees them.
  void SendData(const std::string& bytes);
  // Reads until len bytes have come, or gap passes after a byte, or total passes.
  std::string ReadData(size_t len, std::chrono::milliseconds total,
                       std::chrono::milliseconds gap = std::chrono::milliseconds(200));

 private:
  using Clock = std::chrono::steady_clock;
  void Run();
  void OnByte(char c, Clock::time_point now);                       // under lock_
  void OnCommandLine(const std::string& line);                      // under lock_
  void CheckEscape(Clock::time_point now);                          // under lock_
  void Ringing(Clock::time_point now);                              // under lock_
  std::string Result(const char* word, const char* number) const;  // under lock_
  void Queue(std::string bytes, Clock::duration delay = {});     // under lock_
  void Write(const std::string& bytes);

  const int fd_;
  const Options options_;
  std::atomic<bool> quit_{false};
  mutable std::mutex lock_;
  std::condition_variable changed_;
  // Everything below is guarded by lock_.
  bool echo_;
  bool verbose_;
  bool online_ = false;
  std::string line_;
  std::vector<std::string> commands_;
  std::string data_;  // online bytes not yet read by the test
  struct Pending {
    Clock::time_point due;
    std::string bytes;
  };
  std::vector<Pending> pending_;  // replies the modem thread writes when due, in order
  // Ringing.
  int rings_left_ = 0;
  bool ringing_ = false;
  bool connect_after_rings_ = false;
  Clock::time_point next_ring_;
  // Escape detection: the time of the last byte, and the "+++" in progress.
  Clock::time_point last_byte_;
  int pluses_ = 0;
  Clock::duration plus_guard_{};
  Clock::time_point third_plus_;
  int escapes_ = 0;
  Clock::duration last_escape_guard_{};
  std::mutex write_lock_;  // the modem thread and SendData both write to the master
  std::thread thread_;
};

}  // namespace testing_support
