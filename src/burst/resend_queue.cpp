#include "burst/resend_queue.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "protocol/call_number.h"

namespace burst {
namespace {

constexpr const char* kStem = "krvburst.";
constexpr size_t kDigits = 5;

bool AllDigits(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

struct Found {
  QueuedFile file;
  int aside = 0;
};

// The files of one call number: those moved aside first (.1 before .2), the stream that kept
// the name last, as ClaimStreamFile moves them.
bool Older(const Found& a, const Found& b) {
  if (a.file.call != b.file.call) return a.file.call < b.file.call;
  const int ka = a.aside == 0 ? INT_MAX : a.aside, kb = b.aside == 0 ? INT_MAX : b.aside;
  return ka < kb;
}

}  // namespace

long StreamFileCall(const std::string& path, int* aside) {
  const size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (aside) *aside = 0;
  const size_t stem = std::strlen(kStem);
  if (name.compare(0, stem, kStem) != 0) return 0;
  const std::string number = name.substr(stem, kDigits);
  if (number.size() != kDigits || !AllDigits(number)) return 0;
  const std::string rest = name.substr(stem + kDigits);
  int k = 0;
  if (!rest.empty()) {
    // ".K": an older stream of the same number, moved aside; nothing else is a stream file.
    if (rest[0] != '.' || rest.size() > 4 || !AllDigits(rest.substr(1))) return 0;
    k = std::stoi(rest.substr(1));
    if (k == 0) return 0;
  }
  const long call = std::stol(number);
  if (call < 1 || call > protocol::kCallNumberMax) return 0;
  if (aside) *aside = k;
  return call;
}

size_t ResendQueue::AddEarlierFiles(const std::string& dir) {
  std::vector<Found> found;
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return 0;
  while (dirent* e = ::readdir(d)) {
    Found f;
    f.file.call = StreamFileCall(e->d_name, &f.aside);
    if (f.file.call == 0) continue;
    f.file.path = dir + e->d_name;
    struct stat st;
    if (::lstat(f.file.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0)
      continue;
    const bool queued = std::any_of(files_.begin(), files_.end(),
                                    [&](const QueuedFile& q) { return q.path == f.file.path; });
    if (!queued) found.push_back(std::move(f));
  }
  ::closedir(d);
  if (found.empty()) return 0;
  std::sort(found.begin(), found.end(), Older);
  // The numbers run round at 99999: the oldest file follows the widest gap between the
  // numbers found (the one across the wrap unless another is wider).
  size_t first = 0;
  long widest = found.front().file.call + protocol::kCallNumberMax - found.back().file.call;
  for (size_t i = 1; i < found.size(); ++i) {
    const long gap = found[i].file.call - found[i - 1].file.call;
    if (gap > widest) {
      widest = gap;
      first = i;
    }
  }
  for (size_t i = 0; i < found.size(); ++i)
    files_.push_back(std::move(found[(first + i) % found.size()].file));
  Counted();
  return found.size();
}

void ResendQueue::Add(const std::string& path, long call) {
  files_.push_back({path, call});
  Counted();
}

void ResendQueue::Renamed(const std::string& from, const std::string& to) {
  for (QueuedFile& f : files_)
    if (f.path == from) f.path = to;
}

long ResendQueue::MsUntilDue(Clock::time_point now) const {
  if (now >= due_) return 0;
  return std::chrono::duration_cast<std::chrono::milliseconds>(due_ - now).count() + 1;
}

void ResendQueue::PopFront() {
  if (!files_.empty()) files_.pop_front();
  next_wait_ms_ = 0;
  due_ = Clock::time_point{};
  Counted();
}

long ResendQueue::Failed(Clock::time_point now) {
  next_wait_ms_ = next_wait_ms_ == 0
                      ? timings_.first_wait_ms
                      : std::min<long>(2 * next_wait_ms_, timings_.longest_wait_ms);
  next_wait_ms_ = std::min<long>(next_wait_ms_, timings_.longest_wait_ms);
  due_ = now + std::chrono::milliseconds(next_wait_ms_);
  return next_wait_ms_;
}

}  // namespace burst
