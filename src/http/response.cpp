#include "http/response.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/nocase.h"

namespace http {

long ResponseReader::Receive(char* buf, size_t size) {
  const io::NetResult r = in_.Receive(buf, size, timeout_ms_);
  if (r.ok()) return static_cast<long>(r.count);
  return r.end == io::NetEnd::kClosed ? 0 : -1;
}

bool ResponseReader::Fill() {
  if (start_ == end_) start_ = end_ = 0;
  if (end_ == sizeof buf_) {
    std::memmove(buf_, buf_ + start_, end_ - start_);
    end_ -= start_;
    start_ = 0;
  }
  const long got = Receive(buf_ + end_, sizeof buf_ - end_);
  if (got <= 0) return false;
  end_ += static_cast<size_t>(got);
  return true;
}

bool ResponseReader::ReadLine(std::string* line) {
  line->clear();
  if (head_taken_ >= kHeadMax) return false;
  for (;;) {
    const char* from = buf_ + start_;
    const size_t have = end_ - start_;
    const size_t room = kLineMax - line->size();
    // The search stops at the room left in the piece, so a line feed right after 2047 characters
    // is left to EndFullLine.
    const char* lf = static_cast<const char*>(std::memchr(from, '\n', have < room ? have : room));
    if (lf) {
      line->append(from, static_cast<size_t>(lf - from));
      start_ += static_cast<size_t>(lf - from) + 1;
      break;
    }
    const size_t take = have < room ? have : room;
    line->append(from, take);
    start_ += take;
    if (line->size() == kLineMax) {
      EndFullLine(line);
      head_taken_ += line->size() + 1;
      return true;
    }
    if (!Fill()) return false;
  }
  // Counted before the CR is dropped, so the total covers the bytes as received, with 1 for the
  // LF.
  head_taken_ += line->size() + 1;
  if (!line->empty() && line->back() == '\r') line->pop_back();
  return true;
}

void ResponseReader::EndFullLine(std::string* line) {
  // The line may end right here: with its LF, or CR LF, or a CR already taken and the LF.
  // Otherwise it is longer, and what follows is its next piece.
  while (end_ - start_ < 2) {
    const bool has_cr = end_ - start_ == 1 && buf_[start_] == '\r';
    // A single byte other than CR already settles the question; waiting for a second could block
    // until the time-out.
    if (end_ - start_ == 1 && !has_cr) break;
    if (!Fill()) break;
  }
  const size_t have = end_ - start_;
  if (have >= 1 && buf_[start_] == '\n') {
    start_ += 1;
    // With 2046 characters and CR LF, the CR was taken as the piece's last character.
    if (line->back() == '\r') line->pop_back();
  } else if (have >= 2 && buf_[start_] == '\r' && buf_[start_ + 1] == '\n') {
    start_ += 2;
  }
}

long ResponseReader::ReadBody(char* buf, size_t size) {
  if (start_ == end_) {
    // Nothing buffered: receive straight into the caller's buffer.
    return Receive(buf, size);
  }
  const size_t n = end_ - start_ < size ? end_ - start_ : size;
  std::memcpy(buf, buf_ + start_, n);
  start_ += n;
  return static_cast<long>(n);
}

bool HeaderIs(const std::string& line, const char* name) {
  return base::StartsWithNoCase(line, name);
}

long HeaderNumber(const std::string& line, const char* name) {
  // Skips the name's length without comparing, so HeaderIs must have matched first;
  // "Content-Length: 512" with "Content-Length:" gives 512, and text without digits gives 0.
  return std::atol(line.c_str() + std::strlen(name));
}

bool HeaderNumberStrict(const std::string& line, const char* name, long* value) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  size_t from = std::strlen(name);
  if (line.size() < from) return false;
  size_t to = line.size();
  while (from < to && blank(line[from])) ++from;
  while (to > from && blank(line[to - 1])) --to;
  size_t digits = from;
  if (digits < to && (line[digits] == '+' || line[digits] == '-')) ++digits;
  if (digits == to) return false;
  for (size_t i = digits; i < to; ++i)
    if (line[i] < '0' || line[i] > '9') return false;
  const std::string text = line.substr(from, to - from);
  errno = 0;
  const long n = std::strtol(text.c_str(), nullptr, 10);
  if (errno == ERANGE) return false;
  *value = n;
  return true;
}

}  // namespace http
