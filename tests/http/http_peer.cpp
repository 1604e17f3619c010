/*
 * Server side of scripted HTTP exchanges: the script's thread accepts a connection, then reads
 * heads and bodies from it by polling with time limits. Bytes received beyond a head or a counted
 * body wait in pending_, which the next ReadHead or ReadBytes uses up before touching the socket.
 * Finished heads go into heads_ under lock_, where another thread can wait for them or copy them.
 */
#include "http_peer.h"

#include <poll.h>
#include <sys/socket.h>

#include <chrono>

#include "support/listen.h"

namespace http_test {

HttpPeer::HttpPeer(Script script, int receive_buffer)
    : ScriptedServer("the scripted web server") {
  // Listening comes before the thread starts, since the script's Accept uses listener_.
  listener_ = testing_support::ListenLoopback(&port_, 4, receive_buffer);
  Run([this, script] { script(*this); });
}

int HttpPeer::Accept(int timeout_ms) {
  const int fd = AcceptOn(listener_.get(), timeout_ms);
  if (fd >= 0) ++connections_;
  return fd;
}

std::string HttpPeer::ReadHead(int sock) {
  std::string head = std::move(pending_);
  pending_.clear();
  char buf[4096];
  size_t end;
  // The whole head is searched after each receive, so an empty line split between two receives is
  // still found.
  while ((end = head.find("\r\n\r\n")) == std::string::npos) {
    pollfd p{sock, POLLIN, 0};
    // The five seconds apply to each wait, not to the whole head; a time-out discards the partial
    // head.
    if (::poll(&p, 1, 5000) != 1) return "";
    const ssize_t n = ::recv(sock, buf, sizeof buf, 0);
    if (n <= 0) return "";
    head.append(buf, static_cast<size_t>(n));
  }
  pending_ = head.substr(end + 4);
  head.resize(end + 4);
  {
    std::lock_guard<std::mutex> hold(lock_);
    heads_.push_back(head);
  }
  head_read_.notify_all();
  return head;
}

namespace {

// Waits ms, or less when the client closes its end: false then. Bytes that come meanwhile
// do not end the wait.
bool PauseUnlessClosed(int sock, int ms) {
  // POLLHUP and POLLERR are reported unasked, so a reset connection also ends the pause.
  pollfd p{sock, POLLRDHUP, 0};
  return ::poll(&p, 1, ms) == 0;
}

}  // namespace

bool HttpPeer::Trickle(int sock, const std::string& bytes, int every_ms) {
  for (char c : bytes) {
    if (client_done_ || !Send(sock, std::string(1, c))) return false;
    if (!PauseUnlessClosed(sock, every_ms)) return false;
  }
  return true;
}

void HttpPeer::ReadSlowly(int sock, size_t piece, int every_ms) {
  std::string buf(piece, '\0');
  while (!client_done_) {
    pollfd p{sock, POLLIN, 0};
    if (::poll(&p, 1, 10000) != 1) return;
    if (::recv(sock, buf.data(), buf.size(), 0) <= 0) return;
    if (!PauseUnlessClosed(sock, every_ms)) return;
  }
}

bool HttpPeer::WaitForHeads(size_t count, int timeout_ms) {
  std::unique_lock<std::mutex> hold(lock_);
  return head_read_.wait_for(hold, std::chrono::milliseconds(timeout_ms),
                             [&] { return heads_.size() >= count; });
}

std::string HttpPeer::ReadBytes(int sock, size_t count) {
  std::string got = std::move(pending_);
  pending_.clear();
  // With 5 bytes pending and a count of 12, only 7 are asked of the socket.
  if (got.size() < count) got += ReadCount(sock, count - got.size(), 5000);
  if (got.size() > count) {
    pending_ = got.substr(count);
    got.resize(count);
  }
  return got;
}

std::vector<std::string> HttpPeer::Heads() {
  std::lock_guard<std::mutex> hold(lock_);
  return heads_;
}

std::string Response(const std::vector<std::string>& headers) {
  std::string r = "HTTP/1.1 200 OK\r\n";
  for (const std::string& h : headers) r += h + "\r\n";
  return r + "\r\n";
}

}  // namespace http_test
