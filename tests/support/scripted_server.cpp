/*
 * Runs a server script on its own thread, with blocking socket helpers for it to call. Connections
 * from AcceptOn are owned by open_ while the script handles bare descriptor numbers; lock_ guards
 * that list, since Finish may shut the sockets down from another thread. Finish sets finishing_
 * first, which releases HoldUnread, and then joins; a later call finds nothing to join and
 * returns.
 */
#include "support/scripted_server.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <future>

namespace testing_support {

ScriptedServer::~ScriptedServer() { Finish(); }

void ScriptedServer::Run(std::function<void()> script) { thread_ = std::thread(std::move(script)); }

void ScriptedServer::Finish() {
  finishing_ = true;
  if (!thread_.joinable()) return;
  // std::thread has no join with a time-out, so a helper task joins and its future is waited on
  // instead.
  auto done = std::async(std::launch::async, [this] { thread_.join(); });
  if (done.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    ADD_FAILURE() << what_ << " did not finish";
    // Shutting the sockets down ends any read or send the script still waits in.
    std::lock_guard<std::mutex> hold(lock_);
    for (auto& fd : open_) ::shutdown(fd.get(), SHUT_RDWR);
  }
  // The lock is released by now, so a script on its way out can still take it in Keep or Close.
  done.wait();
}

int ScriptedServer::Keep(int fd) {
  if (fd < 0) return -1;
  std::lock_guard<std::mutex> hold(lock_);
  open_.emplace_back(fd);
  return fd;
}

int ScriptedServer::AcceptOn(int listener, int timeout_ms) {
  pollfd p{listener, POLLIN, 0};
  if (::poll(&p, 1, timeout_ms) != 1) return -1;
  return Keep(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
}

bool ScriptedServer::Send(int sock, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // MSG_NOSIGNAL turns a send to a closed connection into an error; otherwise SIGPIPE could end
    // the whole test binary.
    const ssize_t n = ::send(sock, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

long ScriptedServer::SendForever(int sock, const std::string& bytes) {
  long sent = 0;
  while (sent < (256L << 20) && Send(sock, bytes)) sent += static_cast<long>(bytes.size());
  return sent;
}

std::string ScriptedServer::ReadCount(int sock, size_t count, int timeout_ms) {
  std::string got;
  char buf[65536];
  while (got.size() < count) {
    pollfd p{sock, POLLIN, 0};
    // The time-out starts again for each piece, so a slow but steady client can take longer than
    // timeout_ms in all.
    if (::poll(&p, 1, timeout_ms) != 1) break;
    const ssize_t n = ::recv(sock, buf, std::min(sizeof buf, count - got.size()), 0);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

bool ScriptedServer::WaitForClose(int sock, int timeout_ms) {
  char buf[65536];
  // One deadline covers the whole wait here, however much data keeps coming.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{sock, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) != 1) return false;
    // An orderly close gives 0 and a reset gives -1; both count as closed.
    if (::recv(sock, buf, sizeof buf, 0) <= 0) return true;
  }
}

void ScriptedServer::HoldUnread(int timeout_ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!finishing_ && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

void ScriptedServer::Close(int sock) {
  std::lock_guard<std::mutex> hold(lock_);
  for (auto& fd : open_)
    if (fd.get() == sock) fd.reset();
}

void ExpectTimeOutsWaitedOut(long ms, int waits, int wait_ms, int slack_ms) {
  // Three waits of 1000 ms with a slack of 500 pass from 2980 ms up to 3499 ms.
  EXPECT_GE(ms, waits * wait_ms - 20) << "each time-out was waited out";
  EXPECT_LT(ms, waits * wait_ms + slack_ms) << "and nothing waited longer";
}

}  // namespace testing_support
