/*
 * A background thread polls the master descriptor, hands each byte to the command parser or, once
 * online, to a buffer the test reads, and writes queued replies when they fall due. Calls from the
 * test change or read the same state under lock_ and sleep on changed_ until the thread reports
 * progress. Replies are queued under lock_ but written after it is released, so a slow line does
 * not hold up those calls.
 */
#include "hayes_modem.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

namespace testing_support {
namespace {

using std::chrono::milliseconds;

// The cast to unsigned char matters: std::toupper is undefined for negative values, which line
// noise could give.
std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

HayesModem::HayesModem(int master_fd, Options options)
    : fd_(master_fd),
      options_(std::move(options)),
      echo_(options_.echo),
      verbose_(options_.verbose),
      last_byte_(Clock::now()) {
  // Started in the body, once every member the thread reads has been initialized.
  thread_ = std::thread([this] { Run(); });
}

HayesModem::~HayesModem() {
  // The thread notices this on its next pass; replies still pending then are dropped. The
  // descriptor is left open for its owner.
  quit_ = true;
  thread_.join();
}

// Only sets the state: the modem thread sends the first RING on its next pass.
void HayesModem::Ring(int rings, bool connect) {
  std::lock_guard<std::mutex> hold(lock_);
  ringing_ = true;
  rings_left_ = rings;
  connect_after_rings_ = connect;
  next_ring_ = Clock::now();
}

void HayesModem::DropCarrier() {
  std::lock_guard<std::mutex> hold(lock_);
  online_ = false;
  Queue(Result("NO CARRIER", "3"));
  changed_.notify_all();
}

bool HayesModem::online() const {
  std::lock_guard<std::mutex> hold(lock_);
  return online_;
}

std::vector<std::string> HayesModem::Commands() const {
  std::lock_guard<std::mutex> hold(lock_);
  return commands_;
}

// The count covers the whole history, including commands that came before the call. The match is
// exact: "AT" included, letter case as received.
bool HayesModem::WaitForCommand(const std::string& command, int count, milliseconds timeout) {
  std::unique_lock<std::mutex> hold(lock_);
  return changed_.wait_for(hold, timeout, [&] {
    return std::count(commands_.begin(), commands_.end(), command) >= count;
  });
}

bool HayesModem::WaitForOnline(bool wanted, milliseconds timeout) {
  std::unique_lock<std::mutex> hold(lock_);
  return changed_.wait_for(hold, timeout, [&] { return online_ == wanted; });
}

int HayesModem::escapes() const {
  std::lock_guard<std::mutex> hold(lock_);
  return escapes_;
}

milliseconds HayesModem::last_escape_guard() const {
  std::lock_guard<std::mutex> hold(lock_);
  return std::chrono::duration_cast<milliseconds>(last_escape_guard_);
}

void HayesModem::SendData(const std::string& bytes) { Write(bytes); }

// The gap starts to matter only after the first byte. With len 10, total 1000 ms and gap 200 ms,
// four bytes at 50 ms and then silence return those four at about 250 ms.
std::string HayesModem::ReadData(size_t len, milliseconds total, milliseconds gap) {
  std::unique_lock<std::mutex> hold(lock_);
  const auto deadline = Clock::now() + total;
  changed_.wait_until(hold, deadline, [&] { return !data_.empty(); });
  // Then more until the line has been quiet for gap.
  size_t seen = data_.size();
  while (seen > 0 && seen < len && Clock::now() < deadline) {
    changed_.wait_until(hold, std::min(deadline, Clock::now() + gap),
                        [&] { return data_.size() != seen; });
    if (data_.size() == seen) break;
    seen = data_.size();
  }
  std::string got = data_.substr(0, std::min(len, data_.size()));
  // Bytes beyond len stay for the next call.
  data_.erase(0, got.size());
  return got;
}

void HayesModem::Write(const std::string& bytes) {
  std::lock_guard<std::mutex> hold(write_lock_);
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return;  // the line is gone: the test sees the missing reply
    done += static_cast<size_t>(n);
  }
}

void HayesModem::Queue(std::string bytes, Clock::duration delay) {
  // Nothing overtakes a reply that waits for its delay.
  Clock::time_point due = Clock::now() + delay;
  // A result due at 100 ms moves a RING queued at 20 ms to 100 ms too. This keeps pending_ sorted
  // by due time, so Run need only look at the front.
  if (!pending_.empty()) due = std::max(due, pending_.back().due);
  pending_.push_back({due, std::move(bytes)});
}

std::string HayesModem::Result(const char* word, const char* number) const {
  return verbose_ ? std::string("\r\n") + word + "\r\n" : std::string(number) + "\r";
}

void HayesModem::Run() {
  while (!quit_) {
    pollfd p{fd_, POLLIN, 0};
    // The short time-out lets guards, rings and delayed results advance on a silent line.
    int ready = ::poll(&p, 1, 5);
    char buf[256];
    ssize_t n = 0;
    if (ready > 0 && (p.revents & POLLIN)) n = ::read(fd_, buf, sizeof buf);
    // With the slave closed the master reports a hang-up at once: do not spin on it.
    if (ready > 0 && !(p.revents & POLLIN)) std::this_thread::sleep_for(milliseconds(5));
    std::vector<std::string> out;
    {
      std::lock_guard<std::mutex> hold(lock_);
      const Clock::time_point now = Clock::now();
      for (ssize_t i = 0; i < n; ++i) OnByte(buf[i], now);
      if (n > 0) changed_.notify_all();
      // Must follow the bytes just read: one of them may spoil an escape whose closing guard would
      // otherwise seem complete.
      CheckEscape(now);
      Ringing(now);
      while (!pending_.empty() && pending_.front().due <= now) {
        out.push_back(std::move(pending_.front().bytes));
        pending_.erase(pending_.begin());
      }
    }
    for (const std::string& bytes : out) Write(bytes);
  }
}

void HayesModem::OnByte(char c, Clock::time_point now) {
  const Clock::duration silence = now - last_byte_;
  last_byte_ = now;
  if (online_) {
    data_.push_back(c);
    // "+++" counts as an escape only after a silence; any other byte in between spoils it.
    if (c == '+' && pluses_ < 3 && (pluses_ > 0 || silence >= options_.guard_before)) {
      if (pluses_ == 0) plus_guard_ = silence;
      if (++pluses_ == 3) third_plus_ = now;
    } else {
      // A fourth plus lands here as well, so "++++" is plain data.
      pluses_ = 0;
    }
    return;
  }
  if (c == '\n') return;
  if (c != '\r') {
    line_.push_back(c);
    return;
  }
  std::string line;
  line.swap(line_);
  OnCommandLine(line);
}

void HayesModem::CheckEscape(Clock::time_point now) {
  if (!online_ || pluses_ != 3 || now - third_plus_ < options_.guard_after) return;
  pluses_ = 0;
  online_ = false;
  ++escapes_;
  last_escape_guard_ = plus_guard_;
  // The pluses were data for the far end only up to the escape; the test reads what it likes.
  Queue(Result("OK", "0"));
  changed_.notify_all();
}

void HayesModem::OnCommandLine(const std::string& line) {
  // Whatever precedes "AT" (a stray "+++" in command mode, noise) is not part of the command.
  const std::string upper = Upper(line);
  // Upper keeps the length, so this position also fits the original line, whose letter case is
  // recorded.
  const size_t at = upper.find("AT");
  if (at == std::string::npos) return;
  const std::string command = line.substr(at);
  commands_.push_back(command);
  changed_.notify_all();
  // Sent before the settings change, so ATE0 is itself still echoed.
  if (echo_) Queue(command + "\r");
  const std::string body = Upper(command.substr(2));
  // Without the empty check, a bare "AT" would match an unset error_command.
  if (!options_.error_command.empty() && body == Upper(options_.error_command)) {
    Queue(Result("ERROR", "4"), options_.result_delay);
    return;
  }
  for (size_t i = 0; i < body.size(); ++i) {
    // A missing digit counts as 0: "ATE" turns the echo off, as "ATE0" does.
    const char next = i + 1 < body.size() ? body[i + 1] : '0';
    if (body[i] == 'E') echo_ = next == '1';
    if (body[i] == 'V') verbose_ = next == '1';
    // Both the factory and the stored profile are this modem's power-up state.
    if ((body[i] == '&' && next == 'F') || body[i] == 'Z')
      echo_ = options_.echo, verbose_ = options_.verbose;
  }
  // Built after the scan, so ATV0 is already answered with "0" and a carriage return.
  Queue(Result("OK", "0"), options_.result_delay);
}

void HayesModem::Ringing(Clock::time_point now) {
  if (!ringing_ || now < next_ring_) return;
  next_ring_ = now + options_.ring_interval;
  // A negative count is never decremented and so never reaches zero. Ring(2, true) at 40 ms
  // intervals gives RING at about 0 and 40 ms, then CONNECT at 80 ms.
  if (rings_left_ != 0) {
    if (rings_left_ > 0) --rings_left_;
    Queue(Result("RING", "2"));
    return;
  }
  ringing_ = false;
  if (!connect_after_rings_) return;
  online_ = true;
  Queue(verbose_ ? "\r\nCONNECT 9600\r\n" : "12\r");
  changed_.notify_all();
}

}  // namespace testing_support
