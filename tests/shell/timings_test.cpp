/*
 * Feeds ApplyTimings comma-separated name=value text and checks both results: the Timings object
 * it changes in place and the list of entries it refuses. Each check of a default relies on a
 * Timings object that no accepted entry has touched in that field. The first test mixes good and
 * bad entries in one string; the other two expect nothing refused and check that each name reaches
 * its own field.
 */
#include "shell/timings.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

TEST(ApplyTimings, TakesKnownEntriesAndReturnsTheRest) {
  shell::Timings all;
  // The empty entry between the two commas is skipped without being reported, and a refused entry
  // does not stop the parse: callno.open_attempts=0 follows four of them and is still applied.
  std::vector<std::string> refused = shell::ApplyTimings(
      "call.read=700,,copy.lock_pause=15,modem.polls=3,xmodem.answer=-1,nosuch=5,"
      "program.wait=,line.usb_probe=12x,callno.open_attempts=0,burst.idle_read=250,"
      "burst.resend_wait=40",
      all);
  const protocol::LineTimings& t = all.line;
  // Refused entries come back whole and in input order: a negative value, an unknown name, a
  // missing value and a number with trailing text.
  EXPECT_EQ(refused, (std::vector<std::string>{"xmodem.answer=-1", "nosuch=5", "program.wait=",
                                               "line.usb_probe=12x"}));
  EXPECT_EQ(t.call.read_ms, 700);
  EXPECT_EQ(t.copy.lock_pause, std::chrono::milliseconds(15));
  EXPECT_EQ(t.modem.polls_after_rings, 3);
  EXPECT_EQ(t.call_number.open_attempts, 0);
  // Refused entries leave their defaults.
  EXPECT_EQ(t.xmodem.answer_ms, 5000);
  EXPECT_EQ(t.program_wait, std::chrono::milliseconds(5000));
  EXPECT_EQ(t.line.usb_probe_ms, 1000);
  EXPECT_EQ(all.burst.idle_read_ms, 250);
  EXPECT_EQ(all.burst.stream_gap_ms, 1000);
  EXPECT_EQ(all.burst.resend.first_wait_ms, 40);
  // burst.resend_wait sets the first wait alone; the longest keeps its default.
  EXPECT_EQ(all.burst.resend.longest_wait_ms, 300000);
}

// Each client's send time-out has its name, and its default is the client's receive time.
TEST(ApplyTimings, SendTimeOutsOfTheThreeClients) {
  shell::Timings all;
  EXPECT_EQ(all.line.ftp.send_ms, all.line.ftp.data_ms);
  EXPECT_EQ(all.line.ip.send_ms, all.line.ip.reply_ms);
  EXPECT_EQ(all.line.http.send_ms, all.line.http.receive_ms);
  // The three values differ, so a name that reached another client's field would fail below.
  EXPECT_TRUE(shell::ApplyTimings("ftp.send=11,ip.send=12,http.send=13", all).empty());
  EXPECT_EQ(all.line.ftp.send_ms, 11);
  EXPECT_EQ(all.line.ip.send_ms, 12);
  EXPECT_EQ(all.line.http.send_ms, 13);
}

// The network clients' bounds besides their waits (a whole reply or header block, a connect,
// the rate floor, the resync after an abandoned transfer): their documented defaults,
// generous for slow real links, and each name reaches its field.
TEST(ApplyTimings, BoundsOfTheNetworkClients) {
  using Field = std::function<long long(const protocol::LineTimings&)>;
  const struct {
    const char* name;
    Field field;
    long long default_value;
  } cases[] = {
      {"ftp.reply_total", [](const auto& t) { return t.ftp.reply_total_ms; }, 120000},
      {"ftp.connect", [](const auto& t) { return t.ftp.connect_ms; }, 120000},
      {"ftp.floor_bytes", [](const auto& t) { return t.ftp.floor_bytes; }, 1024},
      {"ftp.floor_window", [](const auto& t) { return t.ftp.floor_window_ms; }, 60000},
      {"ftp.resync", [](const auto& t) { return t.ftp.resync_ms; }, 30000},
      {"ip.reply_total", [](const auto& t) { return t.ip.reply_total_ms; }, 120000},
      {"ip.floor_bytes", [](const auto& t) { return t.ip.floor_bytes; }, 1024},
      {"ip.floor_window", [](const auto& t) { return t.ip.floor_window_ms; }, 60000},
      {"http.head_total", [](const auto& t) { return t.http.head_total_ms; }, 120000},
      {"http.floor_bytes", [](const auto& t) { return t.http.floor_bytes; }, 1024},
      {"http.floor_window", [](const auto& t) { return t.http.floor_window_ms; }, 60000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh object for each case, since the default must be read before 17, which no default in
    // the table equals, is applied.
    shell::Timings all;
    EXPECT_EQ(c.field(all.line), c.default_value);
    EXPECT_TRUE(shell::ApplyTimings(std::string(c.name) + "=17", all).empty());
    EXPECT_EQ(c.field(all.line), 17);
  }
}

}  // namespace
