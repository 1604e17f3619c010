// comm_read and comm_write over a relay that injects faults into a real pseudo-terminal line:
// short writes, a device error in the middle of a read, and slow reads.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <mutex>
#include <thread>
#include <vector>

#include "io/fd_transport.h"
#include "serial/comm.h"
#include "serial_test_support.h"

using io::ReadEnd;
using io::ReadResult;
using io::ReadStart;
using serial_test::Clock;
using serial_test::ElapsedMs;
using testing_support::PtyPair;

namespace {

struct ReadCall {
  size_t len;
  int total_ms;
  int gap_ms;
  ReadStart start;
};

// What the test injects and what the relay saw; shared because the port owns the relay.
struct Faults {
  std::mutex lock;
  size_t write_limit = SIZE_MAX;  // WriteAll stops after this many bytes
  int lose_after_reads = -1;      // the read after this many reads reports a lost device
  int read_delay_ms = 0;          // every read takes at least this long
  int writes = 0;
  std::vector<ReadCall> reads;
};

class FaultTransport final : public io::Transport {
 public:
  FaultTransport(std::unique_ptr<io::Transport> inner, std::shared_ptr<Faults> faults)
      : inner_(std::move(inner)), faults_(std::move(faults)) {}

  size_t WriteAll(const uint8_t* data, size_t len, int timeout_ms) override {
    size_t limit;
    {
      std::lock_guard<std::mutex> hold(faults_->lock);
      ++faults_->writes;
      limit = faults_->write_limit;
    }
    return inner_->WriteAll(data, std::min(len, limit), timeout_ms);
  }

  ReadResult Read(uint8_t* buf, size_t len, int total_ms, int gap_ms,
                  ReadStart start) override {
    int delay, lose_after, seen;
    {
      std::lock_guard<std::mutex> hold(faults_->lock);
      seen = static_cast<int>(faults_->reads.size());
      faults_->reads.push_back({len, total_ms, gap_ms, start});
      delay = faults_->read_delay_ms;
      lose_after = faults_->lose_after_reads;
    }
    auto began = Clock::now();
    ReadResult r = inner_->Read(buf, len, total_ms, gap_ms, start);
    if (lose_after >= 0 && seen >= lose_after) {
      r.end = ReadEnd::kLost;  // some bytes may have come before the error
      r.error = EIO;
    }
    long left = delay - ElapsedMs(began);
    if (left > 0) std::this_thread::sleep_for(std::chrono::milliseconds(left));
    return r;
  }

  void FlushInput() override { inner_->FlushInput(); }

 private:
  std::unique_ptr<io::Transport> inner_;
  std::shared_ptr<Faults> faults_;
};

struct Line {
  PtyPair pty;
  std::shared_ptr<Faults> faults = std::make_shared<Faults>();
  serial::CommHandle port;

  explicit Line(bool altreadport, int interchardelay = 30) {
    base::UniqueFd fd(::open(pty.slave_path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
    serial::LineOptions options = serial_test::PtyOptions(pty, interchardelay, altreadport);
    port = serial::comm_attach(
        std::make_unique<FaultTransport>(io::MakeFdTransport(std::move(fd)), faults),
        options);
  }
  size_t Reads() {
    std::lock_guard<std::mutex> hold(faults->lock);
    return faults->reads.size();
  }
};

TEST(FaultInjection, ShortWriteMarksTheLineLostAndLaterCallsStayOffIt) {
  Line line(false);
  ASSERT_TRUE(line.port);
  line.faults->write_limit = 4;
  const uint8_t data[] = "0123456789";
  EXPECT_EQ(serial::comm_write(*line.port, data, 10), 4);
  EXPECT_TRUE(line.port->lost());
  EXPECT_EQ(line.pty.Read(10, std::chrono::milliseconds(300)), "0123");

  EXPECT_EQ(serial::comm_write(*line.port, data, 10), 0);
  EXPECT_EQ(line.faults->writes, 1);
  uint8_t buf[11];
  line.pty.Write("late");
  EXPECT_EQ(serial::comm_read(*line.port, buf, 10, 2000, serial::kNoBlockHint), 0);
  EXPECT_EQ(line.Reads(), 0u);
}

class FaultInjectionModes : public ::testing::TestWithParam<bool> {};
INSTANTIATE_TEST_SUITE_P(Modes, FaultInjectionModes, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "PerByte" : "Normal";
                         });

TEST_P(FaultInjectionModes, DeviceErrorInTheMiddleOfAReadReturnsZero) {
  Line line(GetParam());
  ASSERT_TRUE(line.port);
  line.faults->lose_after_reads = GetParam() ? 2 : 0;  // per-byte: after two good bytes
  line.pty.Write("abcdef");
  std::vector<uint8_t> buf(129, 0xAA);
  auto start = Clock::now();
  EXPECT_EQ(serial::comm_read(*line.port, buf.data(), 128, 3000, serial::kNoBlockHint), 0);
  EXPECT_LT(ElapsedMs(start), 1000);
  EXPECT_TRUE(line.port->lost());
  EXPECT_EQ(line.port->lost_errno(), EIO);
  for (int i = 0; i < 128; ++i) EXPECT_EQ(buf[static_cast<size_t>(i)], 0) << i;
}

// A plain read is one transport read with the caller's timers; a block read takes at most a
// short block first and the rest, when the lead byte asks for more, under the gap rule.
TEST(FaultInjection, NormalReadsUseTheCallersTimers) {
  Line line(false, 45);
  ASSERT_TRUE(line.port);
  uint8_t buf[1030];
  line.pty.Write(std::string(1029, 'x'));
  serial::comm_read(*line.port, buf, 1029, 300, 1);
  line.pty.Write("y");
  serial::comm_read(*line.port, buf, 128, 250, serial::kNoBlockHint);
  std::lock_guard<std::mutex> hold(line.faults->lock);
  ASSERT_EQ(line.faults->reads.size(), 3u);
  const ReadCall& lead = line.faults->reads[0];
  EXPECT_EQ(lead.len, 133u);
  EXPECT_EQ(lead.total_ms, 300);
  EXPECT_EQ(lead.gap_ms, 45);
  EXPECT_EQ(lead.start, ReadStart::kFresh);
  const ReadCall& rest = line.faults->reads[1];
  EXPECT_EQ(rest.len, 1029u - 133u);
  EXPECT_LE(rest.total_ms, 300);
  EXPECT_EQ(rest.gap_ms, 45);
  EXPECT_EQ(rest.start, ReadStart::kContinued);
  const ReadCall& plain = line.faults->reads[2];
  EXPECT_EQ(plain.len, 128u);
  EXPECT_EQ(plain.total_ms, 250);
  EXPECT_EQ(plain.start, ReadStart::kFresh);
}

TEST(FaultInjection, SlowDevicePerByteReadStillEndsOnItsOwnClock) {
  Line line(true, 30);
  ASSERT_TRUE(line.port);
  line.faults->read_delay_ms = 40;
  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    line.pty.Write("hello");
  });
  uint8_t buf[129];
  auto start = Clock::now();
  int n = serial::comm_read(*line.port, buf, 128, 600, serial::kNoBlockHint);
  long ms = ElapsedMs(start);
  writer.join();
  EXPECT_EQ(std::string(buf, buf + n), "hello");
  EXPECT_LT(ms, 1500);
  // One byte per call, each bounded by a short wait, so the loop's own clock decides.
  {
    std::lock_guard<std::mutex> hold(line.faults->lock);
    ASSERT_GT(line.faults->reads.size(), 5u);
    for (const ReadCall& c : line.faults->reads) {
      EXPECT_EQ(c.len, 1u);
      EXPECT_LE(c.total_ms, 50);
      EXPECT_EQ(c.start, ReadStart::kFresh);
    }
  }

  // Silence on the slow device: the read ends at its time-out, not a multiple of the delay.
  start = Clock::now();
  EXPECT_EQ(serial::comm_read(*line.port, buf, 128, 500, serial::kNoBlockHint), 0);
  ms = ElapsedMs(start);
  EXPECT_GE(ms, 490);
  EXPECT_LT(ms, 1500);
}

}  // namespace
