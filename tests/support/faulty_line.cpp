// The relay: one thread in a poll loop over both masters and a wake-up eventfd. The lock is
// held for everything but the wait, so the test's calls take effect between two turns.
#include "support/faulty_line.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "base/strprintf.h"

namespace testing_support {
namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kLogKept = 5000;
// An end nobody holds open cannot be waited on (its master reports a hang-up at once), so the
// relay looks at it again this often.
constexpr std::chrono::milliseconds kLookAgain{5};

const char* Name(Toward t) { return t == Toward::kProgram ? "to program" : "to terminal"; }

// path becomes a link to target in one step, replacing whatever was there.
void Link(const std::string& path, const std::string& target) {
  const std::string temp = path + ".faulty-line-tmp";
  ::unlink(temp.c_str());
  if (::symlink(target.c_str(), temp.c_str()) != 0 || ::rename(temp.c_str(), path.c_str()) != 0)
    throw std::runtime_error("cannot link " + path + " to " + target + ": " +
                             std::strerror(errno));
}

}  // namespace

struct FaultyLine::Side {
  base::UniqueFd master;
  std::string slave;   // the slave's device, which the link names
  bool heard = false;  // somebody holds the slave open

  // A new pair with a raw slave, which nobody holds open yet.
  static Side Make() {
    int master = -1, slave = -1;
    char name[256];
    termios raw{};
    ::cfmakeraw(&raw);
    if (::openpty(&master, &slave, name, &raw, nullptr) != 0)
      throw std::runtime_error(std::string("openpty failed: ") + std::strerror(errno));
    ::close(slave);
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    Side side;
    side.master.reset(master);
    side.slave = name;
    return side;
  }

  // What the master reports right now (POLLIN, POLLHUP); updates heard.
  short Look() {
    if (!master) return 0;
    pollfd p{master.get(), POLLIN, 0};
    if (::poll(&p, 1, 0) < 0) return 0;
    heard = (p.revents & POLLHUP) == 0;
    return p.revents;
  }
};

struct FaultyLine::Lane {
  explicit Lane(uint32_t seed) : dice(seed) {}
  struct Piece {
    Clock::time_point due;
    std::string bytes;
    size_t taken = 0;
  };
  FaultDice dice;
  std::deque<Piece> queue;  // on the wire, each piece due at its time
  std::string out;          // due, and not yet taken by the far end's master
  Clock::time_point next_slot{};

  // Moves the due bytes into out, at most at the plan's pace.
  void Take(Clock::time_point now) {
    const long baud = dice.plan().baud;
    const auto byte_time = std::chrono::nanoseconds(baud > 0 ? 10'000'000'000LL / baud : 0);
    while (!queue.empty()) {
      Piece& p = queue.front();
      if (p.due > now) break;
      if (baud <= 0) {
        out.append(p.bytes, p.taken);
        queue.pop_front();
        continue;
      }
      // A byte leaves no sooner than it came (an idle line earns no credit), and the bytes
      // whose slots passed since the last turn go together: the relay wakes once a
      // millisecond, more than one byte time at high rates.
      if (next_slot < p.due) next_slot = p.due;
      while (p.taken < p.bytes.size() && next_slot <= now) {
        out += p.bytes[p.taken++];
        next_slot += byte_time;
      }
      if (p.taken < p.bytes.size()) break;
      queue.pop_front();
    }
  }
  // When Take has something again; max() when nothing waits or out is not empty.
  Clock::time_point NextDue() const {
    if (!out.empty() || queue.empty()) return Clock::time_point::max();
    Clock::time_point t = queue.front().due;
    if (dice.plan().baud > 0) t = std::max(t, next_slot);
    return t;
  }
  long Discard() {
    long n = static_cast<long>(out.size());
    for (const Piece& p : queue) n += static_cast<long>(p.bytes.size() - p.taken);
    out.clear();
    queue.clear();
    return n;
  }
};

FaultyLine::FaultyLine(std::string program_path, std::string terminal_path, uint32_t seed)
    : program_path_(std::move(program_path)),
      terminal_path_(std::move(terminal_path)),
      started_(Clock::now()),
      program_(std::make_unique<Side>(Side::Make())),
      terminal_(std::make_unique<Side>(Side::Make())),
      to_program_(std::make_unique<Lane>(seed)),
      to_terminal_(std::make_unique<Lane>(seed ^ 0x5bd1e995u)),
      wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (!wake_) throw std::runtime_error("eventfd failed");
  Link(program_path_, program_->slave);
  Link(terminal_path_, terminal_->slave);
  Record(base::StrPrintf("line up, seed %u: program %s -> %s, terminal %s -> %s", seed,
                         program_path_.c_str(), program_->slave.c_str(), terminal_path_.c_str(),
                         terminal_->slave.c_str()));
  thread_ = std::thread([this] { Run(); });
}

FaultyLine::~FaultyLine() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    stop_ = true;
  }
  Wake();
  thread_.join();
  ::unlink(program_path_.c_str());
  ::unlink(terminal_path_.c_str());
}

void FaultyLine::Wake() {
  uint64_t one = 1;
  (void)!::write(wake_.get(), &one, sizeof one);
}

void FaultyLine::Record(const std::string& text) {
  const double t = std::chrono::duration<double>(Clock::now() - started_).count();
  log_.push_back(base::StrPrintf("[%9.3f] %s", t, text.c_str()));
  if (log_.size() > kLogKept) {
    log_.pop_front();
    ++log_left_out_;
  }
}

void FaultyLine::SetFaults(Toward direction, const LineFaults& f) {
  std::lock_guard<std::mutex> hold(mutex_);
  (direction == Toward::kProgram ? *to_program_ : *to_terminal_).dice.set_plan(f);
  Record(base::StrPrintf("%s: faults corrupt %g drop %g duplicate %g, lose ACK %ld, every %ld"
                         ", delay %lld ms, baud %ld",
                         Name(direction), f.corrupt, f.drop, f.duplicate, f.lose_ack,
                         f.lose_every_ack, static_cast<long long>(f.delay.count()), f.baud));
  Wake();
}

void FaultyLine::Unplug(std::chrono::milliseconds away, Toward counted, long after) {
  std::lock_guard<std::mutex> hold(mutex_);
  unplug_armed_ = true;
  unplug_counted_ = counted;
  unplug_left_ = std::max(0L, after);
  unplug_away_ = away;
  Record(base::StrPrintf("unplug armed: after %ld more bytes %s, away %lld ms", unplug_left_,
                         Name(counted), static_cast<long long>(away.count())));
  Wake();
}

bool FaultyLine::WaitForUnplugs(int times, bool back, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout,
                           [&] { return unplugs_ >= times && (!back || !out_); });
}

void FaultyLine::Inject(Toward direction, const std::string& bytes) {
  std::lock_guard<std::mutex> hold(mutex_);
  Lane& lane = direction == Toward::kProgram ? *to_program_ : *to_terminal_;
  lane.queue.push_back({Clock::now(), bytes});
  lane.dice.counts().injected += static_cast<long>(bytes.size());
  Record(base::StrPrintf("%s: %zu bytes injected", Name(direction), bytes.size()));
  Wake();
}

void FaultyLine::Note(const std::string& text) {
  std::lock_guard<std::mutex> hold(mutex_);
  Record("note: " + text);
}

FaultCounts FaultyLine::counts(Toward direction) const {
  std::lock_guard<std::mutex> hold(mutex_);
  return (direction == Toward::kProgram ? *to_program_ : *to_terminal_).dice.counts();
}

std::string FaultyLine::Summary() const {
  std::string s;
  for (Toward t : {Toward::kProgram, Toward::kTerminal}) {
    FaultCounts c = counts(t);
    s += base::StrPrintf("%s: %ld bytes, %ld corrupted, %ld dropped, %ld duplicated, %ld ACKs "
                         "(%ld lost), %ld unheard, %ld injected\n",
                         Name(t), c.bytes, c.corrupted, c.dropped, c.duplicated, c.acks,
                         c.acks_lost, c.unheard, c.injected);
  }
  return s;
}

std::string FaultyLine::Log(size_t last_lines) const {
  std::lock_guard<std::mutex> hold(mutex_);
  const size_t skip = log_.size() > last_lines ? log_.size() - last_lines : 0;
  std::string s = base::StrPrintf("faulty line log (%ld earlier lines left out):\n",
                                  log_left_out_ + static_cast<long>(skip));
  for (size_t i = skip; i < log_.size(); ++i) s += log_[i] + "\n";
  return s;
}

void FaultyLine::PullOut() {
  const long lost = to_program_->Discard();
  program_->master.reset();
  program_->heard = false;
  ::unlink(program_path_.c_str());
  unplug_armed_ = false;
  out_ = true;
  ++unplugs_;
  plug_in_at_ = Clock::now() + unplug_away_;
  Record(base::StrPrintf("unplugged: %s closed and %s removed (%ld bytes for the program lost)",
                         program_->slave.c_str(), program_path_.c_str(), lost));
  changed_.notify_all();
}

void FaultyLine::PlugIn() {
  try {
    Side side = Side::Make();
    Link(program_path_, side.slave);
    *program_ = std::move(side);
    out_ = false;
    Record("plugged in again: " + program_path_ + " -> " + program_->slave);
    changed_.notify_all();
  } catch (const std::exception& e) {
    Record(std::string("plug-in failed, trying again: ") + e.what());
    plug_in_at_ = Clock::now() + std::chrono::milliseconds(100);
  }
}

// Reads what the from side wrote and puts each byte's fate on the lane.
void FaultyLine::Pump(Side& from, Side& to, Lane& lane, Toward toward) {
  if (!from.master) return;
  char buf[4096];
  ssize_t n = ::read(from.master.get(), buf, sizeof buf);
  if (n < 0) {
    if (errno != EAGAIN && errno != EINTR) from.heard = false;  // EIO: the holder closed it
    return;
  }
  const Clock::time_point now = Clock::now();
  const Clock::time_point due = now + lane.dice.plan().delay;
  std::string arrived;
  for (ssize_t i = 0; i < n; ++i) {
    const auto b = static_cast<uint8_t>(buf[i]);
    const long index = lane.dice.counts().bytes + 1;
    uint8_t changed = 0;
    Fate fate = lane.dice.Apply(b, arrived, &changed);
    if (fate == Fate::kCorrupted)
      Record(base::StrPrintf("%s byte %ld: 0x%02X corrupted to 0x%02X", Name(toward), index, b,
                             changed));
    else if (fate != Fate::kPassed)
      Record(base::StrPrintf("%s byte %ld: 0x%02X %s", Name(toward), index, b, FateName(fate)));
    if (unplug_armed_ && unplug_counted_ == toward && --unplug_left_ <= 0) {
      if (toward == Toward::kTerminal) lane.queue.push_back({due, arrived});
      if (i + 1 < n)
        Record(base::StrPrintf("%s: %zd bytes after the pull lost", Name(toward), n - i - 1));
      PullOut();
      return;
    }
  }
  if (arrived.empty()) return;
  if (!to.master) {  // the program's side is out: the terminal's bytes go nowhere
    lane.dice.counts().unheard += static_cast<long>(arrived.size());
    Record(base::StrPrintf("%s: %zu bytes lost, the program's side is out", Name(toward),
                           arrived.size()));
    return;
  }
  lane.queue.push_back({due, std::move(arrived)});
}

// Hands the due bytes to the far end's master, or loses them when nobody holds that end open.
void FaultyLine::Deliver(Side& to, Lane& lane, Toward toward) {
  const Clock::time_point now = Clock::now();
  lane.Take(now);
  if (lane.out.empty()) return;
  if (!to.master || !to.heard) {
    const long lost = static_cast<long>(lane.out.size());
    lane.out.clear();
    lane.dice.counts().unheard += lost;
    Record(base::StrPrintf("%s: %ld bytes lost, nobody holds that end open", Name(toward),
                           lost));
    return;
  }
  ssize_t n = ::write(to.master.get(), lane.out.data(), lane.out.size());
  if (n > 0) {
    lane.out.erase(0, static_cast<size_t>(n));
  } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
    to.heard = false;  // lost at the next turn
  }
}

void FaultyLine::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stop_) {
    if (unplug_armed_ && unplug_left_ <= 0) PullOut();
    if (out_ && Clock::now() >= plug_in_at_) PlugIn();
    // Bytes a holder left behind as it closed are still read, so Look comes first.
    const short program_seen = program_->Look();
    const short terminal_seen = terminal_->Look();
    if (program_seen & POLLIN) Pump(*program_, *terminal_, *to_terminal_, Toward::kTerminal);
    if (terminal_seen & POLLIN) Pump(*terminal_, *program_, *to_program_, Toward::kProgram);
    Deliver(*program_, *to_program_, Toward::kProgram);
    Deliver(*terminal_, *to_terminal_, Toward::kTerminal);

    pollfd fds[3];
    nfds_t count = 0;
    fds[count++] = {wake_.get(), POLLIN, 0};
    Clock::time_point until = std::min(to_program_->NextDue(), to_terminal_->NextDue());
    if (out_) until = std::min(until, plug_in_at_);
    for (auto [side, lane] : {std::pair{program_.get(), to_program_.get()},
                              std::pair{terminal_.get(), to_terminal_.get()}}) {
      if (!side->master) continue;
      if (!side->heard) {
        until = std::min(until, Clock::now() + kLookAgain);
        continue;
      }
      short events = POLLIN;
      if (!lane->out.empty()) events |= POLLOUT;
      fds[count++] = {side->master.get(), events, 0};
    }
    int wait = -1;
    if (until != Clock::time_point::max())
      wait = static_cast<int>(std::max<long long>(
          0, std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count()));
    lock.unlock();
    ::poll(fds, count, wait);
    uint64_t drained;
    (void)!::read(wake_.get(), &drained, sizeof drained);
    lock.lock();
  }
}

}  // namespace testing_support
