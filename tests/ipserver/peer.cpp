#include "peer.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <future>

#include "ipserver/packet.h"
#include "support/listen.h"

namespace ip_test {
namespace {

int AcceptOn(int listener, int timeout_ms) {
  pollfd p{listener, POLLIN, 0};
  if (::poll(&p, 1, timeout_ms) != 1) return -1;
  return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}

}  // namespace

ScriptedPeer::ScriptedPeer(Script script) {
  listener_ = testing_support::ListenLoopback(&port_);
  thread_ = std::thread([this, script] { script(*this); });
}

void ScriptedPeer::Finish() {
  finishing_ = true;
  if (!thread_.joinable()) return;
  auto done = std::async(std::launch::async, [this] { thread_.join(); });
  if (done.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    ADD_FAILURE() << "the scripted peer did not finish";
    // Shutting the sockets down ends any read the script still waits in.
    std::lock_guard<std::mutex> hold(lock_);
    for (auto& fd : open_) ::shutdown(fd.get(), SHUT_RDWR);
  }
  done.wait();
}

int ScriptedPeer::AcceptCommand() {
  int fd = AcceptOn(listener_.get(), 10000);
  EXPECT_GE(fd, 0) << "the client did not connect";
  std::lock_guard<std::mutex> hold(lock_);
  open_.emplace_back(fd);
  return fd;
}

int ScriptedPeer::OpenDataPort(int receive_buffer) {
  int port = 0;
  data_listener_ = testing_support::ListenLoopback(&port, 4, receive_buffer);
  return port;
}

int ScriptedPeer::AcceptData() {
  int fd = AcceptOn(data_listener_.get(), 10000);
  EXPECT_GE(fd, 0) << "the client made no data connection";
  std::lock_guard<std::mutex> hold(lock_);
  open_.emplace_back(fd);
  data_socks_.push_back(fd);
  return fd;
}

bool ScriptedPeer::Read(int sock, Packet* packet, int timeout_ms) {
  Packet p;
  if (ipserver::ReadPacketFrom(sock, timeout_ms, 9999, &p.sequence, &p.payload) != 0) return false;
  std::lock_guard<std::mutex> hold(lock_);
  p.data = std::find(data_socks_.begin(), data_socks_.end(), sock) != data_socks_.end();
  received_.push_back(p);
  *packet = p;
  return true;
}

std::string ScriptedPeer::ReadRaw(int sock, size_t count, int timeout_ms) {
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

void ScriptedPeer::Reply(int sock, unsigned char sequence, const std::string& payload) {
  SendRaw(sock, ipserver::EncodePacket(sequence, payload.data(), payload.size()));
}

bool ScriptedPeer::Answer(int sock, const std::string& payload) {
  Packet p;
  if (!Read(sock, &p)) return false;
  Reply(sock, p.sequence, payload);
  return true;
}

bool ScriptedPeer::SendRaw(int sock, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::send(sock, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

long ScriptedPeer::SendForever(int sock, const std::string& bytes) {
  long sent = 0;
  while (sent < (256L << 20) && SendRaw(sock, bytes)) sent += static_cast<long>(bytes.size());
  return sent;
}

bool ScriptedPeer::WaitForClose(int sock, int timeout_ms) {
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

void ScriptedPeer::HoldUnread(int timeout_ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!finishing_ && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

ScriptedPeer::Connections ScriptedPeer::LoginAndPort(int receive_buffer) {
  Connections c;
  c.command = AcceptCommand();
  Packet p;
  if (!Read(c.command, &p)) return c;
  Reply(c.command, p.sequence, "000");
  c.data = Port(c.command, receive_buffer);
  return c;
}

int ScriptedPeer::Port(int command, int receive_buffer) {
  Packet p;
  if (!Read(command, &p)) return -1;
  EXPECT_EQ(p.payload, "150");
  const int port = OpenDataPort(receive_buffer);
  Reply(command, p.sequence, "000127.0.0.1," + std::to_string(port));
  return AcceptData();
}

void ScriptedPeer::Close(int sock) {
  // Closed for good, not only shut down: data still coming in is then answered with a reset,
  // as from a server that went away.
  std::lock_guard<std::mutex> hold(lock_);
  for (auto& fd : open_)
    if (fd.get() == sock) fd.reset();
}

std::vector<Packet> ScriptedPeer::Received() {
  std::lock_guard<std::mutex> hold(lock_);
  return received_;
}

std::vector<std::string> ScriptedPeer::Payloads() {
  std::vector<std::string> out;
  for (const Packet& p : Received()) out.push_back(p.payload);
  return out;
}

}  // namespace ip_test
