#include "shell/timings.h"

#include <gtest/gtest.h>

namespace {

TEST(ApplyTimings, TakesKnownEntriesAndReturnsTheRest) {
  shell::Timings all;
  std::vector<std::string> refused = shell::ApplyTimings(
      "call.read=700,,copy.lock_pause=15,modem.polls=3,xmodem.answer=-1,nosuch=5,"
      "program.wait=,line.usb_probe=12x,callno.open_attempts=0,burst.idle_read=250",
      all);
  const protocol::LineTimings& t = all.line;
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
}

// Each client's send time-out has its name, and its default is the client's receive time.
TEST(ApplyTimings, SendTimeOutsOfTheThreeClients) {
  shell::Timings all;
  EXPECT_EQ(all.line.ftp.send_ms, all.line.ftp.data_ms);
  EXPECT_EQ(all.line.ip.send_ms, all.line.ip.reply_ms);
  EXPECT_EQ(all.line.http.send_ms, all.line.http.receive_ms);
  EXPECT_TRUE(shell::ApplyTimings("ftp.send=11,ip.send=12,http.send=13", all).empty());
  EXPECT_EQ(all.line.ftp.send_ms, 11);
  EXPECT_EQ(all.line.ip.send_ms, 12);
  EXPECT_EQ(all.line.http.send_ms, 13);
}

// The FTP client's bounds: their documented defaults, and each name reaches its field.
TEST(ApplyTimings, FtpBounds) {
  shell::Timings all;
  const net::FtpTimings& f = all.line.ftp;
  EXPECT_EQ(f.reply_total_ms, 120000);
  EXPECT_EQ(f.connect_ms, 120000);
  EXPECT_EQ(f.floor_bytes, 1024);
  EXPECT_EQ(f.floor_window_ms, 60000);
  EXPECT_EQ(f.resync_ms, 30000);
  EXPECT_TRUE(shell::ApplyTimings("ftp.reply_total=1,ftp.connect=2,ftp.floor_bytes=3,"
                                  "ftp.floor_window=4,ftp.resync=5", all)
                  .empty());
  EXPECT_EQ(f.reply_total_ms, 1);
  EXPECT_EQ(f.connect_ms, 2);
  EXPECT_EQ(f.floor_bytes, 3);
  EXPECT_EQ(f.floor_window_ms, 4);
  EXPECT_EQ(f.resync_ms, 5);
}

}  // namespace

namespace {

// The IP server client's bounds besides its waits: their defaults, and their names.
TEST(ApplyTimings, BoundsOfTheIpServerClient) {
  shell::Timings all;
  EXPECT_EQ(all.line.ip.reply_total_ms, 120000);
  EXPECT_EQ(all.line.ip.floor_bytes, 1024);
  EXPECT_EQ(all.line.ip.floor_window_ms, 60000);
  EXPECT_TRUE(
      shell::ApplyTimings("ip.reply_total=21,ip.floor_bytes=22,ip.floor_window=23", all).empty());
  EXPECT_EQ(all.line.ip.reply_total_ms, 21);
  EXPECT_EQ(all.line.ip.floor_bytes, 22);
  EXPECT_EQ(all.line.ip.floor_window_ms, 23);
}

// The HTTP client's total time for a header block and its rate floor: generous defaults for
// slow real links, each with its name.
TEST(ApplyTimings, HttpBoundsAndFloor) {
  shell::Timings all;
  EXPECT_EQ(all.line.http.head_total_ms, 120000);
  EXPECT_EQ(all.line.http.floor_bytes, 1024);
  EXPECT_EQ(all.line.http.floor_window_ms, 60000);
  EXPECT_TRUE(
      shell::ApplyTimings("http.head_total=21,http.floor_bytes=22,http.floor_window=23", all)
          .empty());
  EXPECT_EQ(all.line.http.head_total_ms, 21);
  EXPECT_EQ(all.line.http.floor_bytes, 22);
  EXPECT_EQ(all.line.http.floor_window_ms, 23);
}

}  // namespace
