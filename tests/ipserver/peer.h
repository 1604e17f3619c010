#pragma once
// A scripted IP server for the client's tests, on 127.0.0.1: the test gives the script that
// the server follows, on its own thread, packet by packet; every packet it receives is
// recorded. Where the project's server would answer correctly, this one answers exactly what
// a test needs to show a fault.
#include <functional>
#include <string>
#include <vector>

#include "base/unique_fd.h"
#include "support/scripted_server.h"

namespace ip_test {

struct Packet {
  unsigned char sequence = 0;
  std::string payload;
  bool data = false;  // received on a data connection
};

// Send, ReadCount, SendForever, WaitForClose, HoldUnread and Close come from ScriptedServer.
class ScriptedPeer : public testing_support::ScriptedServer {
 public:
  using Script = std::function<void(ScriptedPeer&)>;
  explicit ScriptedPeer(Script script);
  ~ScriptedPeer() { Finish(); }

  std::string port() const { return std::to_string(port_); }

  // For the script. Connections are kept by the peer and closed when the script ends.
  int AcceptCommand();
  // A listening data port; its number for the "150" reply. receive_buffer as for
  // ListenLoopback: a small one for a server that never reads an upload.
  int OpenDataPort(int receive_buffer = 0);
  int AcceptData();
  // The next packet on sock; false when none came within timeout_ms.
  bool Read(int sock, Packet* packet, int timeout_ms = 10000);
  void Reply(int sock, unsigned char sequence, const std::string& payload);
  // Reads the next packet and answers it with its own sequence byte; false when none came.
  bool Answer(int sock, const std::string& payload);
  // Answers a log-in and a port command in the usual way.
  struct Connections {
    int command = -1;
    int data = -1;
  };
  Connections LoginAndPort(int receive_buffer = 0);
  // Answers a port command on command; returns the data connection.
  int Port(int command, int receive_buffer = 0);

  // Everything received so far (copied under the lock).
  std::vector<Packet> Received();
  std::vector<std::string> Payloads();

 private:
  base::UniqueFd listener_;
  base::UniqueFd data_listener_;
  int port_ = 0;
  std::vector<Packet> received_;  // under lock_
  std::vector<int> data_socks_;   // under lock_
};

}  // namespace ip_test
