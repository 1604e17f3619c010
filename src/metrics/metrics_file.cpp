#include "metrics/metrics_file.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "base/strprintf.h"
#include "config/log.h"
#include "config/startup.h"
#include "fs/fileio.h"
#include "fs/replacement.h"
#include "ui/requests.h"

namespace metrics {
namespace {

void Poke(int fd) {
  const uint64_t one = 1;
  // An eventfd's count only overflows after 2^64 - 2 pokes; a full one needs no more.
  (void)!::write(fd, &one, sizeof one);
}

void Drain(int fd) {
  uint64_t count;
  (void)!::read(fd, &count, sizeof count);
}

}  // namespace

std::string MetricsFileName(int line) { return base::StrPrintf("dockrun_%d.prom", line); }

int LineOfThisProgram() {
  const int n = config::Startup().line_number;  // n + 1 for -Z<n>
  return n > 0 ? n - 1 : 0;
}

int64_t ProcessStartTime() {
  // Field 22 of /proc/self/stat is the start in clock ticks after boot; btime in /proc/stat
  // is the boot in seconds since the epoch. The command name (field 2) may hold blanks and
  // parentheses, so the fields are counted from its closing parenthesis.
  std::ifstream stat("/proc/self/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 1));
  std::string field;
  long long ticks = -1;
  for (int n = 3; n <= 22 && fields >> field; ++n)
    if (n == 22) ticks = std::atoll(field.c_str());
  std::ifstream sys("/proc/stat");
  std::string line;
  long long boot = -1;
  while (std::getline(sys, line))
    if (line.rfind("btime ", 0) == 0) boot = std::atoll(line.c_str() + 6);
  const long hz = ::sysconf(_SC_CLK_TCK);
  if (ticks < 0 || boot < 0 || hz <= 0) return 0;
  return boot + ticks / hz;
}

MetricsFile::MetricsFile(const std::string& dir, int line, LineLabels labels,
                         const LineRecord& record, WriterTimings timings)
    : path_(dir.empty() ? std::string()
                        : (dir.back() == '/' ? dir : dir + "/") + MetricsFileName(line)),
      labels_(std::move(labels)), record_(record), timings_(timings) {
  if (path_.empty()) return;
  wake_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake_) {
    config::LogError("METRICS OFF: no eventfd: %s", std::strerror(errno));
    return;
  }
  thread_ = std::thread([this] { Run(); });
}

MetricsFile::~MetricsFile() {
  if (!thread_.joinable()) return;
  quit_.store(true);
  Poke(wake_.get());
  thread_.join();
  ::unlink(path_.c_str());
}

void MetricsFile::WriteSoon() {
  if (wake_) Poke(wake_.get());
}

int MetricsFile::WriteOnce(const char** step) {
  const std::string text = RenderText(record_, labels_);
  fs::FileReplacement file;
  *step = "open";
  if (int err = file.Open(path_, fs::FileReplacement::Rules::kRewrite); err != 0) return err;
  // Read by the collector, which runs as another user; the numbers are no secret.
  *step = "chmod";
  if (::fchmod(file.fd(), 0644) != 0) return errno;
  *step = "write";
  if (!fs::WriteAll(file.fd(), text.data(), text.size())) {
    const int err = errno != 0 ? errno : EIO;
    file.Discard(false);
    return err;
  }
  return file.Commit(*step, fs::FileReplacement::Flush::kToDisk);
}

void MetricsFile::Run() {
  bool failing = false;
  for (;;) {
    const char* step = "";
    const int err = WriteOnce(&step);
    if (err != 0 && !failing)
      config::LogError("METRICS NOT WRITTEN: %s: %s: %s", path_.c_str(), step, std::strerror(err));
    failing = err != 0;

    pollfd fds[2] = {{wake_.get(), POLLIN, 0}, {ui::StopWakeFd(), POLLIN, 0}};
    const int nfds = fds[1].fd >= 0 ? 2 : 1;
    const auto until =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(timings_.interval_ms);
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      const int ready = ::poll(fds, nfds, static_cast<int>(left.count()));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) break;
      if (fds[0].revents != 0) {
        Drain(wake_.get());
        break;
      }
      // The stop request ends the thread; a left-over readiness of its descriptor does not.
      if (ui::StopCame()) return;
    }
    if (quit_.load()) return;
  }
}

}  // namespace metrics
