#include "ftp_peer.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <future>

#include "support/listen.h"

namespace ftp_test {
namespace {

int AcceptOn(int listener, int timeout_ms) {
  pollfd p{listener, POLLIN, 0};
  if (::poll(&p, 1, timeout_ms) != 1) return -1;
  return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}

}  // namespace

FtpPeer::FtpPeer(Script script) {
  listener_ = testing_support::ListenLoopback(&port_);
  thread_ = std::thread([this, script] { script(*this); });
}

void FtpPeer::Finish() {
  finishing_ = true;
  if (!thread_.joinable()) return;
  auto done = std::async(std::launch::async, [this] { thread_.join(); });
  if (done.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    ADD_FAILURE() << "the scripted FTP server did not finish";
    // Shutting the sockets down ends any read or send the script still waits in.
    std::lock_guard<std::mutex> hold(lock_);
    for (auto& fd : open_) ::shutdown(fd.get(), SHUT_RDWR);
  }
  done.wait();
}

int FtpPeer::Keep(int fd) {
  if (fd < 0) return -1;
  std::lock_guard<std::mutex> hold(lock_);
  open_.emplace_back(fd);
  return fd;
}

int FtpPeer::AcceptControl(int timeout_ms) {
  const int fd = AcceptOn(listener_.get(), timeout_ms);
  EXPECT_GE(fd, 0) << "the client did not connect";
  return Keep(fd);
}

bool FtpPeer::ReadLine(int sock, std::string* line, int timeout_ms) {
  std::string got = std::move(pending_);
  pending_.clear();
  size_t end;
  char buf[4096];
  while ((end = got.find("\r\n")) == std::string::npos) {
    pollfd p{sock, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) != 1) return false;
    const ssize_t n = ::recv(sock, buf, sizeof buf, 0);
    if (n <= 0) return false;
    got.append(buf, static_cast<size_t>(n));
  }
  *line = got.substr(0, end);
  pending_ = got.substr(end + 2);
  std::lock_guard<std::mutex> hold(lock_);
  commands_.push_back(*line);
  return true;
}

bool FtpPeer::Answer(int sock, const std::string& verb, const std::string& reply) {
  std::string line;
  if (!ReadLine(sock, &line)) return false;
  EXPECT_EQ(line.substr(0, verb.size()), verb);
  return Send(sock, reply + "\r\n");
}

bool FtpPeer::Send(int sock, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::send(sock, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

long FtpPeer::SendForever(int sock, const std::string& bytes) {
  long sent = 0;
  while (sent < (256L << 20) && Send(sock, bytes)) sent += static_cast<long>(bytes.size());
  return sent;
}

int FtpPeer::LogIn() {
  const int control = AcceptControl();
  if (control < 0 || !Send(control, "220 ready\r\n") ||
      !Answer(control, "USER", "331 password, please") || !Answer(control, "PASS", "230 in") ||
      !Answer(control, "TYPE", "200 binary"))
    return -1;
  return control;
}

int FtpPeer::Passive(int control, int receive_buffer) {
  int port = 0;
  data_listener_ = testing_support::ListenLoopback(&port, 4, receive_buffer);
  if (!Answer(control, "PASV",
              "227 Entering Passive Mode (127,0,0,1," + std::to_string(port / 256) + "," +
                  std::to_string(port % 256) + ")"))
    return -1;
  const int fd = AcceptOn(data_listener_.get(), 10000);
  EXPECT_GE(fd, 0) << "the client made no data connection";
  return Keep(fd);
}

std::string FtpPeer::ReadAll(int sock, int timeout_ms) {
  std::string got = std::move(pending_);
  pending_.clear();
  char buf[65536];
  for (;;) {
    pollfd p{sock, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) != 1) break;
    const ssize_t n = ::recv(sock, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

std::string FtpPeer::Read(int sock, size_t count, int timeout_ms) {
  std::string got;
  char buf[65536];
  while (got.size() < count) {
    pollfd p{sock, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) != 1) break;
    const ssize_t n = ::recv(sock, buf, std::min(sizeof buf, count - got.size()), 0);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

void FtpPeer::QuitWhenAsked(int control) {
  std::string line;
  while (ReadLine(control, &line))
    if (line.rfind("QUIT", 0) == 0) {
      Send(control, "221 bye\r\n");
      break;
    }
  WaitForClose(control);
}

bool FtpPeer::WaitForClose(int sock, int timeout_ms) {
  char buf[65536];
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{sock, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) != 1) return false;
    const ssize_t n = ::recv(sock, buf, sizeof buf, 0);
    if (n <= 0) return true;
  }
}

void FtpPeer::HoldUnread(int timeout_ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!finishing_ && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

void FtpPeer::Close(int sock) {
  // Closed for good, not only shut down: data still coming in is then answered with a reset,
  // as from a server that went away.
  std::lock_guard<std::mutex> hold(lock_);
  for (auto& fd : open_)
    if (fd.get() == sock) fd.reset();
}

std::vector<std::string> FtpPeer::Commands() {
  std::lock_guard<std::mutex> hold(lock_);
  return commands_;
}

}  // namespace ftp_test
