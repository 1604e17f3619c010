// The line's metrics file as Prometheus's text-file collector reads it: the real program
// against the terminal simulator, the file read back by the Prometheus client's parser.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "dockterm_line.h"
#include "support/metrics_reader.h"
#include "support/web_server.h"

using namespace std::chrono_literals;
using namespace testing_support;

namespace {

class LineMetrics : public DocktermLine {
 protected:
  std::string Dir() const { return home_ / "prom"; }
  std::string File() const { return home_ / "prom/dockrun_0.prom"; }
  void StartWithMetrics(const std::string& setup = "", int interval_ms = 100) {
    timings_ = "metrics.interval=" + std::to_string(interval_ms);
    Start("metricsdir=" + Dir() + "\r\n" + setup);
  }
  // The file as the parser reads it once sample has reached value (the writer runs on its
  // own time); the last reading when it does not within the time-out.
  ParsedMetrics WaitFor(const std::string& sample, double value) {
    ParsedMetrics m;
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    do {
      if (::access(File().c_str(), R_OK) == 0) m = ReadMetrics(File());
      if (m.valid && m.Value(sample) == value) return m;
      child_->Drain();
    } while (std::chrono::steady_clock::now() < deadline);
    return m;
  }
  std::string Device() const { return device_.empty() ? line_.slave_path() : device_; }
};

TEST_F(LineMetrics, ASessionsCountersReadBackByTheParser) {
  ::mkdir(Dir().c_str(), 0755);
  WebServer web;
  WriteFile(web.root() + "remote.txt", Pattern(1234));
  StartWithMetrics();
  const std::string upload = Pattern(9000), fetch = Pattern(2900);
  WriteFile(home_ / "local.bin", upload);
  WriteFile(home_ / "out.bin", fetch);
  std::string out;
  ASSERT_EQ(Dockterm({"VERSION"}, &out), 0) << out;
  ASSERT_EQ(Dockterm({"VERSION"}, &out), 0) << out;
  ASSERT_EQ(Dockterm({"DATETIME"}, &out), 0) << out;
  Dockterm({"NOSUCHVERB"}, &out);
  ASSERT_EQ(Dockterm({"send", home_ / "local.bin", "in.bin"}, &out), 0) << out;
  ASSERT_TRUE(SeeOutput("RECV SUCCESSFUL")) << Output();
  ASSERT_EQ(Dockterm({"recv", "out.bin", home_ / "got.bin"}, &out), 0) << out;
  // A fetch through the web relay, and one from a port where no server listens.
  Dockterm({"WEB,127.0.0.1," + std::to_string(web.port()) + ",dock,RECV,web.txt,remote.txt"},
           &out);
  ASSERT_EQ(ReadFile(home_ / "web.txt"), Pattern(1234)) << out << Output();
  Dockterm({"WEB,127.0.0.1,1,dock,RECV,none.txt,remote.txt"}, &out);

  const ParsedMetrics m = WaitFor("dockrun_relay_failures_total{kind=\"http\"}", 1);
  ASSERT_TRUE(m.valid) << m.error;
  const struct {
    const char* sample;
    double value;
  } cases[] = {
      {"dockrun_build_info{version=\"" DOCKRUN_VERSION "\"}", 1},
      {"dockrun_calls_total{}", 0},  // the call goes on
      {"dockrun_last_call_end_time_seconds{}", 0},
      {"dockrun_commands_total{verb=\"VERSION\"}", 2},
      {"dockrun_commands_total{verb=\"DATETIME\"}", 1},
      {"dockrun_commands_total{verb=\"SEND\"}", 1},
      {"dockrun_commands_total{verb=\"RECV\"}", 1},
      {"dockrun_commands_total{verb=\"WEB\"}", 2},
      {"dockrun_commands_total{verb=\"other\"}", 1},
      {"dockrun_transfer_files_total{direction=\"in\",kind=\"xmodem\"}", 1},
      {"dockrun_transfer_bytes_total{direction=\"in\",kind=\"xmodem\"}", 9000},
      {"dockrun_transfer_files_total{direction=\"out\",kind=\"xmodem\"}", 1},
      {"dockrun_transfer_bytes_total{direction=\"out\",kind=\"xmodem\"}", 2900},
      {"dockrun_transfer_files_total{direction=\"in\",kind=\"http\"}", 1},
      {"dockrun_transfer_bytes_total{direction=\"in\",kind=\"http\"}", 1234},
      {"dockrun_transfer_files_total{direction=\"out\",kind=\"http\"}", 0},
      {"dockrun_transfer_failures_total{kind=\"http\"}", 1},
      {"dockrun_transfer_failures_total{kind=\"xmodem\"}", 0},
      {"dockrun_relay_failures_total{kind=\"http\"}", 1},
      {"dockrun_relay_failures_total{kind=\"ftp\"}", 0},
      {"dockrun_burst_streams_stored_total{}", 0},
      {"dockrun_burst_streams_queued{}", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(m.Value(c.sample), c.value) << c.sample;
  EXPECT_EQ(m.Value("dockrun_line_up{device=\"" + Device() + "\"}"), 1);
  const double now = static_cast<double>(std::time(nullptr));
  const double started = m.Value("dockrun_process_start_time_seconds{}");
  EXPECT_GT(started, now - 600);
  EXPECT_LE(started, now + 1);
  EXPECT_EQ(m.types.at("dockrun_calls"), "counter");
  EXPECT_EQ(m.types.at("dockrun_line_up"), "gauge");
  // Nothing of a file name or a host in a label.
  for (const auto& [sample, value] : m.samples) {
    EXPECT_EQ(sample.find("bin"), std::string::npos) << sample;
    EXPECT_EQ(sample.find("127.0.0.1"), std::string::npos) << sample;
  }

  // A clean end of the line takes its file away.
  ASSERT_EQ(Dockterm({"LINESTOP"}, &out), 0) << out;
  EXPECT_EQ(child_->Wait(20s), 0) << Output();
  EXPECT_NE(::access(File().c_str(), F_OK), 0) << "the file outlived the line";
}

// A reader polling the file while large transfers run and the file is rewritten every few
// milliseconds sees each version whole: from its first family to its last sample.
TEST_F(LineMetrics, APollingReaderNeverSeesHalfAFile) {
  ::mkdir(Dir().c_str(), 0755);
  StartWithMetrics("", 5);
  const std::string big = Pattern(600000);
  WriteFile(home_ / "big.bin", big);
  std::atomic<bool> done{false};
  std::atomic<int> reads{0}, torn{0};
  std::string torn_text;
  std::thread reader([&] {
    while (!done.load()) {
      const std::string text = ReadFile(File());
      if (text.empty()) continue;  // not there yet
      ++reads;
      const bool whole = text.rfind("# HELP dockrun_build_info ", 0) == 0 &&
                         text.find("\ndockrun_burst_streams_queued 0\n") + 32 == text.size();
      if (!whole && torn++ == 0) torn_text = text;
    }
  });
  std::string out;
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(Dockterm({"send", home_ / "big.bin", "in.bin"}, &out), 0) << out;
    EXPECT_EQ(Dockterm({"recv", "big.bin", home_ / "got.bin"}, &out), 0) << out;
  }
  done = true;
  reader.join();
  EXPECT_GT(reads.load(), 10);
  EXPECT_EQ(torn.load(), 0) << torn_text;
  const ParsedMetrics m = WaitFor("dockrun_transfer_files_total{direction=\"out\",kind=\"xmodem\"}", 2);
  EXPECT_TRUE(m.valid) << m.error;
  EXPECT_EQ(m.Value("dockrun_transfer_bytes_total{direction=\"in\",kind=\"xmodem\"}"), 2 * 600000.0);
}

// A directory that cannot be written is named once, however often the writer tries again;
// once it can be written, the file comes without another word.
TEST_F(LineMetrics, AnUnwritableDirectoryIsLoggedOnceAndRetriedQuietly) {
  WriteFile(Dir(), "a file where the directory should be");
  StartWithMetrics("", 20);
  ASSERT_TRUE(SeeOutput("METRICS NOT WRITTEN: " + File())) << Output();
  std::string out;
  // Commands while the writer tries again and again.
  for (int i = 0; i < 5; ++i) ASSERT_EQ(Dockterm({"VERSION"}, &out), 0) << out;
  ASSERT_EQ(::unlink(Dir().c_str()), 0);
  ASSERT_EQ(::mkdir(Dir().c_str(), 0755), 0);
  const ParsedMetrics m = WaitFor("dockrun_commands_total{verb=\"VERSION\"}", 5);
  EXPECT_TRUE(m.valid) << m.error;
  EXPECT_EQ(m.Value("dockrun_commands_total{verb=\"VERSION\"}"), 5);
  const std::string log = Output();
  size_t count = 0;
  for (size_t at = log.find("METRICS NOT WRITTEN"); at != std::string::npos;
       at = log.find("METRICS NOT WRITTEN", at + 1))
    ++count;
  EXPECT_EQ(count, 1u) << log;
}

}  // namespace
