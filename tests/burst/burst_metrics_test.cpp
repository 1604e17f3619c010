// A burst line's metrics file: streams stored, forwarded to the test web server and, once the
// server is gone, not forwarded, as the Prometheus client's parser reads the file.
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <thread>

#include "burst_fixture.h"
#include "support/ftp_server.h"
#include "support/metrics_reader.h"
#include "support/web_server.h"

namespace testing_support {
namespace {

using namespace std::chrono_literals;

TEST_F(BurstTest, MetricsCountStreamsStoredForwardedAndRefused) {
  const std::string dir = home_ / "prom", file = home_ / "prom/dockrun_0.prom";
  ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
  auto web = std::make_unique<WebServer>();
  // Set before Start, which copies timings_ into the child's DOCKRUN_TIMINGS once; a later change
  // would not reach the program.
  timings_ = "metrics.interval=100,http.step_pause=10";
  // Taken before the program starts, so that no call of this run can have ended earlier; the lower
  // bound for the end time checked below.
  const double before = static_cast<double>(std::time(nullptr));
  Start("destination=2\r\nhttpretry=0\r\n", "metricsdir=" + dir + "\r\niphost=127.0.0.1\r\n" +
                                                "ipport=" + std::to_string(web->port()) + "\r\n");
  line_.Write(kStx + std::string(700, 'a') + kEtx);
  ASSERT_TRUE(SeeOutput("DATA SENT TO HTTP SERVER : CONF# 1")) << Output();
  // No pause is needed here: the confirmation awaited above comes only once the first stream has
  // ended, so these bytes cannot join it.
  line_.Write(kStx + std::string(300, 'b') + kEtx);
  ASSERT_TRUE(SeeOutput("DATA SENT TO HTTP SERVER : CONF# 2")) << Output();
  // The program keeps the configured port, where nothing answers from now on, so the third stream
  // is stored but its send fails.
  EXPECT_EQ(web->Stop(), 0);
  line_.Write(kStx + std::string(400, 'c') + kEtx);
  ASSERT_TRUE(SeeOutput("HTTP Send Failed RC:")) << Output();

  ParsedMetrics m;
  // The program rewrites the file on its own interval, so the test polls until the third call
  // shows. The lambda fills m by reference, and the checks below all read that one snapshot.
  ASSERT_TRUE(Eventually([&] {
    m = ReadMetrics(file);
    return m.valid && m.Value("dockrun_calls_total{}") == 3;
  }, 15s)) << m.error << Output();
  // In: 700 + 300 + 400 = 1400 bytes. Out: the two confirmed streams, 700 + 300 = 1000, which no
  // other pair of them adds up to. The refused third stream is one failure of kind burst and none
  // of kind http, and it is not queued, since this burst.ini does not ask for a resend.
  const struct {
    const char* sample;
    double value;
  } cases[] = {
      {"dockrun_burst_streams_stored_total{}", 3},
      {"dockrun_burst_streams_forwarded_total{}", 2},
      {"dockrun_burst_streams_queued{}", 0},
      {"dockrun_transfer_files_total{direction=\"in\",kind=\"burst\"}", 3},
      {"dockrun_transfer_bytes_total{direction=\"in\",kind=\"burst\"}", 1400},
      {"dockrun_transfer_files_total{direction=\"out\",kind=\"burst\"}", 2},
      {"dockrun_transfer_bytes_total{direction=\"out\",kind=\"burst\"}", 1000},
      {"dockrun_transfer_failures_total{kind=\"burst\"}", 1},
      {"dockrun_relay_failures_total{kind=\"burst\"}", 1},
      {"dockrun_relay_failures_total{kind=\"http\"}", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(m.Value(c.sample), c.value) << c.sample;
  EXPECT_EQ(m.Value("dockrun_line_up{device=\"" + line_.slave_path() + "\"}"), 1);
  EXPECT_GE(m.Value("dockrun_last_call_end_time_seconds{}"), before);
  // time() drops the fraction: an end at 100.7 read back while time() still gives 100 passes only
  // with the added second.
  EXPECT_LE(m.Value("dockrun_last_call_end_time_seconds{}"), std::time(nullptr) + 1.0);

  child_->Signal(SIGTERM);
  EXPECT_EQ(child_->Wait(20s), 0) << Output();
  // Looked at only after Wait has returned, since the file goes as the program ends.
  EXPECT_NE(::access(file.c_str(), F_OK), 0) << "the file outlived the line";
}

// With the resend on, the files that wait are the queued gauge, and each counts as forwarded
// once its resend is confirmed.
TEST_F(BurstTest, MetricsFollowTheResendQueue) {
  const std::string dir = home_ / "prom", file = home_ / "prom/dockrun_0.prom";
  ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
  // Nothing listens on this port yet, so both streams fail to send and queue; the web server below
  // is started on the same number for the resends to find.
  const int port = FreeTcpPort();
  timings_ = "metrics.interval=100,http.step_pause=10,burst.resend_wait=300,"
             "burst.resend_wait_max=600";
  Start("destination=2\r\nresend=yes\r\n",
        "metricsdir=" + dir + "\r\niphost=127.0.0.1\r\nipport=" + std::to_string(port) + "\r\n");
  line_.Write(kStx + std::string(700, 'a') + kEtx);
  ASSERT_TRUE(SeeOutput("QUEUED FOR RESEND: " + StreamFile(1))) << Output();
  std::this_thread::sleep_for(kBeyondTheGap);
  line_.Write(kStx + std::string(300, 'b') + kEtx);
  ASSERT_TRUE(SeeOutput("QUEUED FOR RESEND: " + StreamFile(2))) << Output();

  ParsedMetrics m;
  // The queued line in the output can come before the next rewrite of the file, hence the poll.
  ASSERT_TRUE(Eventually([&] {
    m = ReadMetrics(file);
    return m.valid && m.Value("dockrun_burst_streams_queued{}") == 2;
  }, 15s)) << m.error << Output();
  EXPECT_EQ(m.Value("dockrun_burst_streams_stored_total{}"), 2);
  EXPECT_EQ(m.Value("dockrun_burst_streams_forwarded_total{}"), 0);

  WebServer web({"--port", std::to_string(port)});
  // The queue goes oldest first, so the second file's line means that the first was confirmed too.
  ASSERT_TRUE(SeeOutput("RESENT: " + StreamFile(2))) << Output();
  ASSERT_TRUE(Eventually([&] {
    m = ReadMetrics(file);
    return m.valid && m.Value("dockrun_burst_streams_queued{}") == 0;
  }, 15s)) << m.error << Output();
  EXPECT_EQ(m.Value("dockrun_burst_streams_forwarded_total{}"), 2);
  EXPECT_EQ(m.Value("dockrun_transfer_files_total{direction=\"out\",kind=\"burst\"}"), 2);
  // Counted once per confirmed file, 700 + 300, however many attempts failed before.
  EXPECT_EQ(m.Value("dockrun_transfer_bytes_total{direction=\"out\",kind=\"burst\"}"), 1000);
  // A lower bound only: the number of failed attempts depends on how many resend waits ran out
  // before the server was up.
  EXPECT_GE(m.Value("dockrun_transfer_failures_total{kind=\"burst\"}"), 1);
}

}  // namespace
}  // namespace testing_support
