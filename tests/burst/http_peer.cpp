/*
 * Plays the server side of a two-request upload and records what the client sent. The constructor
 * opens the listener and starts a thread that runs Serve, which hands one accepted connection at a
 * time to ServeOne. There the first head is answered with a fixed reply, the second head and its
 * counted body are stored in uploads_, and the scripted verdict goes out, at once or after
 * Release. The test thread and the server thread share the uploads, the flags and the answer count
 * under lock_, and changed_ wakes whichever side is waiting.
 */
#include "http_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#include "base/nocase.h"
#include "base/strprintf.h"
#include "support/listen.h"

namespace testing_support {
namespace {

// Bounds each single wait for data, not the whole request: a client that keeps sending something
// within 15 s is never cut off.
constexpr int kReceiveMs = 15000;
constexpr auto kHoldMax = std::chrono::seconds(20);

// Reads from sock into pending until it holds an empty line; returns the head and leaves
// what follows in pending. Empty when the client went away or fell silent.
std::string ReadHead(int sock, std::string& pending) {
  for (;;) {
    // Looked for before reading, since an earlier recv may already have brought in this head;
    // polling first would then wait for bytes that have already arrived.
    size_t end = pending.find("\r\n\r\n");
    if (end != std::string::npos) {
      std::string head = pending.substr(0, end + 4);
      pending.erase(0, end + 4);
      return head;
    }
    pollfd p{sock, POLLIN, 0};
    if (::poll(&p, 1, kReceiveMs) <= 0) return {};
    char buf[4096];
    ssize_t n = ::recv(sock, buf, sizeof buf, 0);
    if (n <= 0) return {};
    pending.append(buf, static_cast<size_t>(n));
  }
}

// Returns -1 when there is no such line, which also covers an empty head. The text has to end in a
// line break, as the heads from ReadHead do, or the walk would not find its next line. The offset
// 15 is the length of "Content-Length:", and atol skips the blank after it.
long ContentLength(const std::string& head) {
  size_t pos = 0;
  while (pos < head.size()) {
    size_t end = head.find("\r\n", pos);
    std::string line = head.substr(pos, end - pos);
    if (base::StartsWithNoCase(line, "Content-Length:")) return std::atol(line.c_str() + 15);
    pos = end + 2;
  }
  return -1;
}

// A send may take just part of the text, hence the loop. MSG_NOSIGNAL turns a closed connection
// into an error return; otherwise SIGPIPE would end the test program.
bool SendAll(int sock, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::send(sock, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

HttpPeer::HttpPeer(std::vector<Verdict> verdicts) : verdicts_(std::move(verdicts)) {
  listener_ = ListenLoopback(&port_);
  thread_ = std::thread([this] { Serve(); });
}

HttpPeer::~HttpPeer() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    // Both flags are needed: stopping_ ends the loop in Serve, and released_ frees a verdict still
    // being held, which could otherwise keep join waiting for up to 20 s.
    stopping_ = true;
    released_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void HttpPeer::Serve() {
  for (;;) {
    {
      std::lock_guard<std::mutex> hold(lock_);
      if (stopping_) return;
    }
    pollfd p{listener_.get(), POLLIN, 0};
    // The short wait lets the loop look at stopping_ again about every 50 ms while no client
    // connects.
    if (::poll(&p, 1, 50) <= 0) continue;
    base::UniqueFd conn(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (conn) ServeOne(conn.get());
  }
}

void HttpPeer::ServeOne(int sock) {
  Upload upload;
  std::string pending;
  upload.first_head = ReadHead(sock, pending);
  if (upload.first_head.empty() ||
      !SendAll(sock, "HTTP/1.1 200 OK\r\nReturn-Code: 0\r\nFile-Name: A000001.DAT\r\n\r\n"))
    return;
  upload.second_head = ReadHead(sock, pending);
  const long length = ContentLength(upload.second_head);
  if (length < 0) return;
  // pending may already hold the start of the body, left over from reading the head, so those
  // bytes count towards the length.
  while (pending.size() < static_cast<size_t>(length)) {
    pollfd p{sock, POLLIN, 0};
    if (::poll(&p, 1, kReceiveMs) <= 0) return;
    char buf[65536];
    ssize_t n = ::recv(sock, buf, sizeof buf, 0);
    if (n <= 0) return;
    pending.append(buf, static_cast<size_t>(n));
  }
  upload.body = pending.substr(0, static_cast<size_t>(length));

  Verdict verdict;
  {
    std::unique_lock<std::mutex> hold(lock_);
    // Chosen before the upload is stored, so the count is this upload's index: with two verdicts,
    // uploads 0, 1 and 2 get verdicts 0, 1 and 1. The list must hold at least one verdict.
    verdict = verdicts_[std::min(uploads_.size(), verdicts_.size() - 1)];
    uploads_.push_back(std::move(upload));
    // Announced before the hold, so WaitForBodies can return while the client is still waiting for
    // its answer.
    changed_.notify_all();
    // The wait gives up lock_ meanwhile, which lets Release and Uploads in. released_ is not
    // reset, so after one Release later held verdicts go out without waiting.
    if (verdict.held && !changed_.wait_for(hold, kHoldMax, [this] { return released_; }))
      held_too_long_ = true;
  }
  std::string response =
      base::StrPrintf("HTTP/1.1 200 OK\r\nReturn-Code: %d\r\n", verdict.return_code);
  if (verdict.call_no != 0) response += base::StrPrintf("Call-No: %ld\r\n", verdict.call_no);
  SendAll(sock, response + "\r\n");
  std::lock_guard<std::mutex> hold(lock_);
  // Counted after the send, so AllAnswered stays false for as long as a verdict is held.
  ++answered_;
  changed_.notify_all();
}

bool HttpPeer::WaitForBodies(size_t n, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> hold(lock_);
  return changed_.wait_for(hold, timeout, [&] { return uploads_.size() >= n; });
}

std::vector<HttpPeer::Upload> HttpPeer::Uploads() const {
  std::lock_guard<std::mutex> hold(lock_);
  return uploads_;
}

void HttpPeer::Release() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    released_ = true;
  }
  changed_.notify_all();
}

bool HttpPeer::held_too_long() const {
  std::lock_guard<std::mutex> hold(lock_);
  return held_too_long_;
}

// Also true before the first upload, when both counts are 0, so a test should wait for the bodies
// first.
bool HttpPeer::AllAnswered() const {
  std::lock_guard<std::mutex> hold(lock_);
  return answered_ == uploads_.size();
}

}  // namespace testing_support
