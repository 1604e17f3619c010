// The HTTP client against servers that trickle: a header block that never completes fails by
// its total time, a body (either way) that moves too little by the rate floor, although every
// single receive or send is answered well within its own time; and the client's wake ends a
// wait of any step at once, with the step's failure result and the earlier file kept.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <functional>

#include "base/unique_fd.h"
#include "http/client.h"
#include "http_peer.h"
#include "io/wake.h"
#include "support/scripted_server.h"
#include "support/temp_dir.h"
#include "ui/memory_window.h"

using http_test::HttpPeer;
using http_test::Response;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kBoundMs = 1000;  // the header block's total time and the floor's window
constexpr int kByteMs = 50;     // the trickle: far inside every receive's own time
constexpr int kSlackMs = 5000;  // a loaded machine's margin

// A head and more that would take far longer than the bound at kByteMs a byte.
const std::string kSlowHead = Response({"Content-Length: 1000", "Return-Code: 0",
                                        "X-Filler: " + std::string(400, 'f')});

struct TrickleCase {
  const char* name;
  int code;        // 2 fetch, 4 upload, 7 delete
  bool big;        // the upload is the 16 MiB file (else 12 bytes)
  // The server's script; wake: what a wake case fires once the step it tests has begun.
  std::function<void(HttpPeer&, int conn, io::WakeSource& wake)> rest;
  int result;
};

// The request head read, then rest.
HttpPeer::Script After(const TrickleCase& c, io::WakeSource& wake) {
  return [&c, &wake](HttpPeer& s) {
    const int conn = s.Accept();
    if (conn < 0 || s.ReadHead(conn).empty()) return;
    c.rest(s, conn, wake);
  };
}

// An upload's first step answered, the body's head read.
bool Accepted(HttpPeer& s, int conn) {
  return s.Send(conn, Response({"Return-Code: 0"})) && !s.ReadHead(conn).empty();
}

void HeadAtATrickle(HttpPeer& s, int c, io::WakeSource& w) {
  w.Fire();
  s.Trickle(c, kSlowHead, kByteMs);
}

// A body begun, then a second more of it (so that the client is surely past the head), then
// the rest at a trickle.
void BodyAtATrickle(HttpPeer& s, int c, io::WakeSource& w, const std::string& head) {
  s.Send(c, head + "first");
  if (!s.Trickle(c, std::string(20, 'b'), kByteMs)) return;
  w.Fire();
  s.Trickle(c, std::string(1000, 'b'), kByteMs);
}

std::vector<TrickleCase> Cases() {
  return {
      {"fetch: the response head at a trickle", 2, false,
       HeadAtATrickle,
       http::kNoConnection},
      {"fetch: a counted body at a trickle", 2, false,
       [](HttpPeer& s, int c, io::WakeSource& w) {
         BodyAtATrickle(s, c, w, Response({"Content-Length: 100000", "Return-Code: 0"}));
       },
       http::kBodyCut},
      {"fetch: a body without a length at a trickle", 2, false,
       [](HttpPeer& s, int c, io::WakeSource& w) {
         BodyAtATrickle(s, c, w, Response({"Return-Code: 0"}));
       },
       http::kBodyCut},
      {"upload: the first response at a trickle", 4, false,
       HeadAtATrickle,
       http::kUploadNoResponse},
      {"upload: the body taken at a trickle", 4, true,
       [](HttpPeer& s, int c, io::WakeSource& w) {
         if (!Accepted(s, c)) return;
         s.ReadBytes(c, 1000);  // the client is sending the body
         w.Fire();
         s.ReadSlowly(c, 256, 100);
       },
       http::kBodyShort},
      {"upload: the final response at a trickle", 4, false,
       [](HttpPeer& s, int c, io::WakeSource& w) {
         if (!Accepted(s, c)) return;
         s.ReadBytes(c, 12);
         w.Fire();
         s.Trickle(c, kSlowHead, kByteMs);
       },
       http::kUploadNoResponse},
      {"delete: the verdict at a trickle", 7, false,
       HeadAtATrickle,
       http::kNoReturnCode},
  };
}

class HttpBound : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::SetMainWindow(&window_);
    WriteFile(dir_ / "small.dat", "small upload");
    // Far more than the socket buffers of both ends hold. Sparse: no disk is used.
    WriteFile(dir_ / "big.dat", "");
    EXPECT_EQ(::truncate((dir_ / "big.dat").c_str(), 16 << 20), 0);
  }
  void TearDown() override { ui::SetMainWindow(nullptr); }
  int Run(http::HttpClient& client, const TrickleCase& c, const HttpPeer& peer) {
    std::string local = c.code == 2   ? dir_ / "got.dat"
                        : c.code == 4 ? dir_ / (c.big ? "big.dat" : "small.dat")
                                      : std::string("old.dat");
    std::string remote = "f.dat", reply;
    return http::HttpCommand(client, false, c.code, "127.0.0.1", peer.port(), "dock", local,
                             &remote, &reply);
  }
  void ExpectEarlierFileKept() {
    EXPECT_EQ(ReadFile(dir_ / "got.dat"), "the earlier file");
    EXPECT_EQ(testing_support::EntryCount(dir_.path()), 3u) << "no partial file is left";
  }
  ui::MemoryWindow window_;
  TempDir dir_;
};

// The per-wait times are the protocol's 30 s; only the total and the floor can end these.
TEST_F(HttpBound, TricklesEndByTheTotalTimeOrTheFloor) {
  http::HttpTimings t;
  t.step_pause_ms = 1;
  t.head_total_ms = kBoundMs;
  t.floor_window_ms = kBoundMs;
  // More than the socket buffers let through in a window once the server takes its pieces.
  t.floor_bytes = 4 << 20;
  for (const TrickleCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    WriteFile(dir_ / "got.dat", "the earlier file");
    io::WakeSource unused;
    HttpPeer peer(After(c, unused), c.big ? 4096 : 0);
    http::HttpClient client(t);
    const auto start = Clock::now();
    EXPECT_EQ(Run(client, c, peer), c.result);
    const long ms = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
    peer.Finish();
    RecordProperty(c.name, std::to_string(ms) + " ms");
    testing_support::ExpectTimeOutsWaitedOut(ms, 1, kBoundMs, kSlackMs);
    ExpectEarlierFileKept();
  }
}

// Every bound at its default; the wake fires once the step has begun and must end it within
// 2 s.
TEST_F(HttpBound, TheWakeEndsEveryStep) {
  http::HttpTimings t;
  t.step_pause_ms = 1;
  for (const TrickleCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    WriteFile(dir_ / "got.dat", "the earlier file");
    io::WakeSource wake;
    HttpPeer peer(After(c, wake), c.big ? 4096 : 0);
    http::HttpClient client(t, wake.wake());
    const auto start = Clock::now();
    EXPECT_EQ(Run(client, c, peer), c.result);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
    peer.Finish();
    ExpectEarlierFileKept();
  }
}

// The wait for an upload file that another program holds locked ends with the wake too.
TEST_F(HttpBound, TheWakeEndsTheWaitForALockedFile) {
  http::HttpTimings t;
  t.step_pause_ms = 1;
  t.lock_pause_ms = 100;
  t.lock_attempts = 1000;  // 100 s
  io::WakeSource wake;
  base::UniqueFd holder(::open((dir_ / "small.dat").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_EQ(::flock(holder.get(), LOCK_EX), 0);
  HttpPeer peer([&wake](HttpPeer& s) {
    const int conn = s.Accept();
    if (conn < 0 || s.ReadHead(conn).empty()) return;
    if (!Accepted(s, conn)) return;
    wake.Fire();
    s.WaitForClose(conn);
  });
  http::HttpClient client(t, wake.wake());
  const TrickleCase upload{"", 4, false, nullptr, 0};
  const auto start = Clock::now();
  EXPECT_EQ(Run(client, upload, peer), http::kFileOpenFailed);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
}

}  // namespace
