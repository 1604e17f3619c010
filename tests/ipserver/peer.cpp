/*
 * Runs the test's script as a loopback server: the constructor opens the command port and starts
 * the script, which accepts connections, reads packets and answers them through the members here.
 * Read is the one place that records packets, and AcceptData notes the sockets that let it mark a
 * packet as data. Both lists are guarded by lock_, so the test may ask for the record while the
 * script still runs.
 */
#include "peer.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>

#include "ipserver/packet.h"
#include "support/listen.h"

namespace ip_test {

ScriptedPeer::ScriptedPeer(Script script) : ScriptedServer("the scripted peer") {
  listener_ = testing_support::ListenLoopback(&port_);
  // Started last, since the script needs listener_; the script is captured by value because the
  // parameter ends with the constructor.
  Run([this, script] { script(*this); });
}

int ScriptedPeer::AcceptCommand() {
  const int fd = AcceptOn(listener_.get(), 10000);
  EXPECT_GE(fd, 0) << "the client did not connect";
  return fd;
}

int ScriptedPeer::OpenDataPort(int receive_buffer) {
  int port = 0;
  data_listener_ = testing_support::ListenLoopback(&port, 4, receive_buffer);
  return port;
}

int ScriptedPeer::AcceptData() {
  const int fd = AcceptOn(data_listener_.get(), 10000);
  EXPECT_GE(fd, 0) << "the client made no data connection";
  std::lock_guard<std::mutex> hold(lock_);
  data_socks_.push_back(fd);
  return fd;
}

bool ScriptedPeer::Read(int sock, Packet* packet, int timeout_ms) {
  Packet p;
  // A failed read records nothing and leaves *packet as it was.
  if (ipserver::ReadPacketFrom(sock, timeout_ms, 9999, &p.sequence, &p.payload) != 0) return false;
  std::lock_guard<std::mutex> hold(lock_);
  p.data = std::find(data_socks_.begin(), data_socks_.end(), sock) != data_socks_.end();
  received_.push_back(p);
  *packet = p;
  return true;
}

void ScriptedPeer::Reply(int sock, unsigned char sequence, const std::string& payload) {
  Send(sock, ipserver::EncodePacket(sequence, payload.data(), payload.size()));
}

bool ScriptedPeer::Answer(int sock, const std::string& payload) {
  Packet p;
  if (!Read(sock, &p)) return false;
  Reply(sock, p.sequence, payload);
  return true;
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
  // The port listens before the reply names it, so the client can connect at once; port 40000
  // would go out as "000127.0.0.1,40000".
  const int port = OpenDataPort(receive_buffer);
  Reply(command, p.sequence, "000127.0.0.1," + std::to_string(port));
  return AcceptData();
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
