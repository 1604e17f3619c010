#include "burst_fixture.h"

#include <dirent.h>
#include <unistd.h>

#include <thread>

#include "base/strprintf.h"
#include "support/small_disk.h"
#include "support/text_count.h"

namespace testing_support {
namespace {

// True once process pid holds a descriptor on path: the program has opened its line.
bool HoldsOpen(pid_t pid, const std::string& path) {
  std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  DIR* d = ::opendir(dir.c_str());
  if (!d) return false;
  bool found = false;
  while (dirent* e = ::readdir(d)) {
    char target[512];
    std::string link = dir + "/" + e->d_name;
    ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    if (n > 0 && std::string(target, static_cast<size_t>(n)) == path) found = true;
  }
  ::closedir(d);
  return found;
}

}  // namespace

std::string Counted(size_t n, char tag) {
  std::string s;
  for (long i = 0; s.size() < n; ++i) s += base::StrPrintf("%c%06ld ", tag, i);
  s.resize(n);
  return s;
}

void BurstTest::Start(const std::optional<std::string>& burst_ini,
                      const std::string& setup_lines) {
  if (burst_ini) WriteFile(home_ / "burst.ini", "[setup]\r\n" + *burst_ini);
  WriteFile(home_ / "dockrun.ini", "[setup]\r\ncommport=1\r\nconnect=burst\r\n"
                                   "interchardelay=30\r\ncommdevice=" +
                                       (device_.empty() ? line_.slave_path() : device_) +
                                       "\r\n" + setup_lines);
  // A shorter idle read: the stop request is seen sooner. The stream gap is shrunk too; a
  // test's own entries come after the fixture's and win.
  std::vector<std::string> argv{DockrunBinary(), "--headless", "--home=" + home_.path()};
  argv.insert(argv.end(), switches_.begin(), switches_.end());
  if (file_size_limit_kib_ > 0) argv = FileSizeLimited(argv, file_size_limit_kib_);
  child_ = std::make_unique<Child>(
      argv, -1,
      std::vector<std::string>{"DOCKRUN_TIMINGS=burst.idle_read=1000,burst.stream_gap=" +
                               std::to_string(kStreamGap.count()) +
                               (timings_.empty() ? std::string() : "," + timings_)});
  ASSERT_TRUE(child_->WaitForOutput("INTER CHAR DELAY", std::chrono::seconds(10)))
      << child_->output();
  // Bytes sent before the open could be taken for the first chunk of a stream that began
  // earlier; wait for the descriptor itself. A network port's test waits for what its
  // device server shows instead (the settings it was sent).
  if (!device_.empty()) return;
  ASSERT_TRUE(Eventually([this] { return HoldsOpen(child_->pid(), line_.slave_path()); }))
      << child_->output();
  // The line settings follow the open at once; leave them a moment.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

bool BurstTest::SeeOutput(const std::string& text, std::chrono::milliseconds timeout) {
  return child_->WaitForOutput(text, timeout);
}

bool BurstTest::SeeCount(const std::string& text, size_t n, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (Count(Output(), text) < n) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // A text that never comes: the wait takes in what the program writes meanwhile.
    child_->WaitForOutput("\x01(nothing)", std::chrono::milliseconds(100));
  }
  return true;
}

std::string BurstTest::StreamFile(long n) const {
  return base::StrPrintf("%skrvburst.%5.5ld", home_.path().c_str(), n);
}

}  // namespace testing_support
