// The infrared cradle's baud handshake against a small cradle simulator on the master side of
// a pseudo-terminal. The simulator sees the line speed the PC set (termios requests on the
// master reach the shared settings) and echoes the probe only at its own rate.
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "config/startup.h"
#include "serial/comm.h"
#include "serial/device.h"
#include "serial_test_support.h"

using serial_test::Clock;
using serial_test::ElapsedMs;
using serial_test::LogCapture;
using testing_support::PtyPair;

namespace {

struct Received {
  uint8_t byte;
  int rate;  // the line speed when it came, 0 for one without a constant
  Clock::time_point at;
};

int RateOf(speed_t s) {
  switch (s) {
    case B9600: return 9600;
    case B19200: return 19200;
    case B38400: return 38400;
    case B57600: return 57600;
    case B115200: return 115200;
    default: return 0;
  }
}

class CradleSimulator {
 public:
  // rate 0: a cradle that never answers.
  CradleSimulator(PtyPair& pty, int rate) : pty_(pty), rate_(rate), thread_([this] { Run(); }) {}
  ~CradleSimulator() {
    stop_ = true;
    thread_.join();
  }
  std::vector<Received> received() {
    std::lock_guard<std::mutex> hold(lock_);
    return received_;
  }

 private:
  void Run() {
    const int fd = pty_.master();
    while (!stop_) {
      pollfd p{fd, POLLIN, 0};
      int r = ::poll(&p, 1, 20);
      if (r <= 0) continue;
      if (!(p.revents & POLLIN)) {
        // No slave open (between the handshake and the open that follows it).
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
      uint8_t buf[64];
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
      termios t{};
      ::tcgetattr(fd, &t);
      const int rate = RateOf(::cfgetospeed(&t));
      for (ssize_t i = 0; i < n; ++i) {
        {
          std::lock_guard<std::mutex> hold(lock_);
          received_.push_back({buf[i], rate, Clock::now()});
        }
        if (buf[i] == 0x0F && rate_ != 0 && rate == rate_) {
          const uint8_t echo = 0x0F;
          ::write(fd, &echo, 1);
        }
      }
    }
  }

  PtyPair& pty_;
  const int rate_;
  std::atomic<bool> stop_{false};
  std::mutex lock_;
  std::vector<Received> received_;
  std::thread thread_;
};

std::vector<int> Bytes(const std::vector<Received>& got) {
  std::vector<int> out;
  for (const Received& r : got) out.push_back(r.byte);
  return out;
}

long MsBetween(const Received& a, const Received& b) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(b.at - a.at).count());
}

class IrCradle : public ::testing::Test {
 protected:
  void SetUp() override { saved_debug_ = config::Startup().debug_level.load(); }
  void TearDown() override { config::Startup().debug_level = saved_debug_; }
  int saved_debug_ = 1;
};

TEST_F(IrCradle, FoundAtTheFirstRateAndSwitchedToTheTarget) {
  config::Startup().debug_level = 2;
  LogCapture log;
  PtyPair pty;
  CradleSimulator cradle(pty, 57600);
  auto start = Clock::now();
  EXPECT_EQ(serial::ir_cradle_set_baud(1, 115200, serial_test::PtyOptions(pty)), 0);
  long ms = ElapsedMs(start);
  std::vector<Received> got = cradle.received();
  ASSERT_EQ(Bytes(got), (std::vector<int>{0x0F, 0x07, '6', 'Q'}));
  EXPECT_EQ(got[0].rate, 57600);
  EXPECT_EQ(got[3].rate, 57600);  // the PC stays at the found rate to the end
  // 100 ms pauses around each byte, 200 ms first and 300 ms at the end.
  EXPECT_GE(MsBetween(got[1], got[2]), 90);
  EXPECT_GE(MsBetween(got[2], got[3]), 90);
  EXPECT_GE(ms, 950);
  EXPECT_LT(ms, 5000);
  EXPECT_EQ(log.Count("INFO", "Get Baud [57600]"), 1) << log.Text();
  EXPECT_EQ(log.Count("INFO", "Set Baud [115200]"), 1);
}

TEST_F(IrCradle, CradleThatNeverAnswersIsNotFound) {
  config::Startup().debug_level = 2;
  LogCapture log;
  PtyPair pty;
  CradleSimulator cradle(pty, 0);
  auto start = Clock::now();
  EXPECT_EQ(serial::ir_cradle_set_baud(1, 57600, serial_test::PtyOptions(pty)), -12);
  long ms = ElapsedMs(start);
  std::vector<Received> got = cradle.received();
  ASSERT_EQ(Bytes(got), (std::vector<int>(5, 0x0F)));
  const int rates[] = {57600, 115200, 38400, 19200, 9600};
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(got[i].rate, rates[i]) << i;
  // A probe, its pause, a one-second wait for the echo and the next pause: 100 ms pauses for
  // the first four rates, 200 ms for 9600.
  for (size_t i = 1; i < 4; ++i) EXPECT_GE(MsBetween(got[i - 1], got[i]), 1150) << i;
  EXPECT_GE(MsBetween(got[3], got[4]), 1250);
  EXPECT_GE(ms, 6000);
  EXPECT_LT(ms, 12000);
  EXPECT_EQ(log.Count("ERR", "IR Cradle Not Found"), 1) << log.Text();
  EXPECT_EQ(log.Text().find("Get Baud"), std::string::npos);
}

TEST_F(IrCradle, CommOpenRunsTheHandshakeThenOpensAtARateWithoutADigit) {
  PtyPair pty;
  CradleSimulator cradle(pty, 38400);
  serial::CommHandle h = serial::comm_open(1, 76800, serial::kKindIrda, serial_test::PtyOptions(pty));
  ASSERT_TRUE(h);
  std::vector<Received> got = cradle.received();
  // No rate digit for 76800, but the commit still goes out.
  EXPECT_EQ(Bytes(got), (std::vector<int>{0x0F, 0x0F, 0x0F, 0x07, 'Q'}));
  unsigned ispeed = 0, ospeed = 0;
  ASSERT_TRUE(serial_test::ReadSpeeds(h->device()->fd(), ispeed, ospeed));
  EXPECT_EQ(ospeed, 76800u);
  EXPECT_EQ(ispeed, 76800u);
}

}  // namespace
