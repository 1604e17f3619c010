// The requests as the line's waits see them: the stop request's descriptor, which a read polls
// beside its device, and the reload request, which wakes sleeps between calls but no read.
#include "ui/requests.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <thread>

using namespace std::chrono_literals;

namespace {

bool Readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

class Requests : public ::testing::Test {
 protected:
  void SetUp() override { Clear(); }
  void TearDown() override { Clear(); }
  // As the workers clear them: plain assignment.
  static void Clear() {
    ui::ProcessRequests().stop = 0;
    ui::ProcessRequests().exit = 0;
    ui::ProcessRequests().reload = 0;
    ui::StopCame();  // drains what an earlier test left
  }
};

TEST_F(Requests, TheStopDescriptorIsReadableWhileTheStopIsAsked) {
  const int fd = ui::StopWakeFd();
  ASSERT_GE(fd, 0);
  EXPECT_FALSE(Readable(fd));
  EXPECT_FALSE(ui::StopCame());
  ui::RequestStop();
  EXPECT_TRUE(Readable(fd));
  EXPECT_TRUE(ui::StopCame());
  EXPECT_TRUE(Readable(fd)) << "a reader that saw the stop leaves it for the others";
  // Cleared by assignment, as a new worker clears it: the readiness left over ends nothing
  // and is gone once it has been looked at, so a read polling it does not spin.
  ui::ProcessRequests().stop = 0;
  EXPECT_TRUE(Readable(fd));
  EXPECT_FALSE(ui::StopCame());
  EXPECT_FALSE(Readable(fd));
}

// A new worker clears the stop that ended the one before it (a restart), but not the stop of
// an exit: an end signal that came while the worker was being started must still end it.
TEST_F(Requests, ANewWorkerClearsARestartsStopButNotAnExits) {
  ui::RequestStop();
  ui::ClearStopForNewWorker();
  EXPECT_EQ(ui::ProcessRequests().stop.load(), 0);
  EXPECT_FALSE(ui::StopCame());
  ui::RequestExit();
  ui::ClearStopForNewWorker();
  EXPECT_EQ(ui::ProcessRequests().stop.load(), 1);
  EXPECT_TRUE(ui::StopCame());
  EXPECT_TRUE(Readable(ui::StopWakeFd())) << "a read polling the descriptor ends too";
}

TEST_F(Requests, AStopDuringAWaitWakesThePoll) {
  const int fd = ui::StopWakeFd();
  std::thread stopper([] {
    std::this_thread::sleep_for(200ms);
    ui::RequestStop();
  });
  pollfd p{fd, POLLIN, 0};
  const auto start = std::chrono::steady_clock::now();
  const int r = ::poll(&p, 1, 10000);
  const auto took = std::chrono::steady_clock::now() - start;
  stopper.join();
  EXPECT_EQ(r, 1);
  EXPECT_TRUE(ui::StopCame());
  EXPECT_LT(took, 5s);
}

// The reload wakes the waits of a line between calls, never a read, and is no stop.
TEST_F(Requests, TheReloadWakesSleepsButNoRead) {
  std::thread reloader([] {
    std::this_thread::sleep_for(200ms);
    ui::RequestReload();
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(ui::WaitForStopOrReload(10s));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  reloader.join();
  EXPECT_TRUE(ui::StopOrReload());
  EXPECT_FALSE(ui::WaitForStop(0ms));
  EXPECT_FALSE(Readable(ui::StopWakeFd()));
  EXPECT_FALSE(ui::StopCame());
}

}  // namespace
