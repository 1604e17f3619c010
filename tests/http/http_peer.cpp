#include "http_peer.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <future>

#include "support/listen.h"

namespace http_test {

HttpPeer::HttpPeer(Script script, int receive_buffer) {
  listener_ = testing_support::ListenLoopback(&port_, 4, receive_buffer);
  thread_ = std::thread([this, script] { script(*this); });
}

void HttpPeer::Finish() {
  finishing_ = true;
  if (!thread_.joinable()) return;
  auto done = std::async(std::launch::async, [this] { thread_.join(); });
  if (done.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    ADD_FAILURE() << "the scripted web server did not finish";
    std::lock_guard<std::mutex> hold(lock_);
    for (auto& fd : open_) ::shutdown(fd.get(), SHUT_RDWR);
  }
  done.wait();
}

int HttpPeer::Accept(int timeout_ms) {
  pollfd p{listener_.get(), POLLIN, 0};
  if (::poll(&p, 1, timeout_ms) != 1) return -1;
  const int fd = ::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC);
  std::lock_guard<std::mutex> hold(lock_);
  if (fd >= 0) {
    open_.emplace_back(fd);
    ++connections_;
  }
  return fd;
}

std::string HttpPeer::ReadHead(int sock) {
  std::string head = std::move(pending_);
  pending_.clear();
  char buf[4096];
  size_t end;
  while ((end = head.find("\r\n\r\n")) == std::string::npos) {
    pollfd p{sock, POLLIN, 0};
    if (::poll(&p, 1, 5000) != 1) return "";
    const ssize_t n = ::recv(sock, buf, sizeof buf, 0);
    if (n <= 0) return "";
    head.append(buf, static_cast<size_t>(n));
  }
  pending_ = head.substr(end + 4);
  head.resize(end + 4);
  std::lock_guard<std::mutex> hold(lock_);
  heads_.push_back(head);
  return head;
}

std::string HttpPeer::ReadBytes(int sock, size_t count) {
  std::string got = std::move(pending_);
  pending_.clear();
  char buf[65536];
  while (got.size() < count) {
    pollfd p{sock, POLLIN, 0};
    if (::poll(&p, 1, 5000) != 1) break;
    const ssize_t n = ::recv(sock, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  if (got.size() > count) {
    pending_ = got.substr(count);
    got.resize(count);
  }
  return got;
}

bool HttpPeer::Send(int sock, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::send(sock, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

long HttpPeer::SendForever(int sock, const std::string& bytes) {
  long sent = 0;
  while (sent < (256L << 20) && Send(sock, bytes)) sent += static_cast<long>(bytes.size());
  return sent;
}

bool HttpPeer::WaitForClose(int sock, int timeout_ms) {
  char buf[65536];
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{sock, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) != 1) return false;
    if (::recv(sock, buf, sizeof buf, 0) <= 0) return true;
  }
}

void HttpPeer::HoldUnread(int timeout_ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!finishing_ && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

void HttpPeer::Close(int sock) {
  std::lock_guard<std::mutex> hold(lock_);
  for (auto& fd : open_)
    if (fd.get() == sock) fd.reset();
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
