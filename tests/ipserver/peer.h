#pragma once
// A scripted IP server for the client's tests, on 127.0.0.1: the test gives the script that
// the server follows, on its own thread, packet by packet; every packet it receives is
// recorded. Where the project's server would answer correctly, this one answers exactly what
// a test needs to show a fault.
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/unique_fd.h"

namespace ip_test {

struct Packet {
  unsigned char sequence = 0;
  std::string payload;
  bool data = false;  // received on a data connection
};

class ScriptedPeer {
 public:
  using Script = std::function<void(ScriptedPeer&)>;
  explicit ScriptedPeer(Script script);
  ~ScriptedPeer() { Finish(); }
  // Tells a script that holds a connection unread that the client is done, then waits for
  // the script to end (at most 20 s; then it fails the test and shuts its connections down).
  // What it received is complete afterwards.
  void Finish();
  ScriptedPeer(const ScriptedPeer&) = delete;
  ScriptedPeer& operator=(const ScriptedPeer&) = delete;

  std::string port() const { return std::to_string(port_); }

  // For the script. Connections are kept by the peer and closed when the script ends.
  int AcceptCommand();
  // A listening data port; its number for the "150" reply. receive_buffer as for
  // ListenLoopback: a small one for a server that never reads an upload.
  int OpenDataPort(int receive_buffer = 0);
  int AcceptData();
  // The next packet on sock; false when none came within timeout_ms.
  bool Read(int sock, Packet* packet, int timeout_ms = 10000);
  // Reads raw bytes until count arrived or the client closed: what came.
  std::string ReadRaw(int sock, size_t count, int timeout_ms = 10000);
  void Reply(int sock, unsigned char sequence, const std::string& payload);
  // Reads the next packet and answers it with its own sequence byte; false when none came.
  bool Answer(int sock, const std::string& payload);
  // false once the client is gone.
  bool SendRaw(int sock, const std::string& bytes);
  // Sends the bytes again and again until the client closes (or 256 MiB went out).
  long SendForever(int sock, const std::string& bytes);
  // Reads and drops whatever comes until the client closes (true) or the time-out.
  bool WaitForClose(int sock, int timeout_ms = 10000);
  // Reads nothing more until Finish (or the time-out): a server that stopped reading, whose
  // buffers the client fills. A close of the client's would not show: its end of the
  // connection waits behind the bytes that cannot go out.
  void HoldUnread(int timeout_ms = 30000);
  // Answers a log-in and a port command in the usual way.
  struct Connections {
    int command = -1;
    int data = -1;
  };
  Connections LoginAndPort(int receive_buffer = 0);
  // Answers a port command on command; returns the data connection.
  int Port(int command, int receive_buffer = 0);
  // Closes a connection of the script's; its number must not be used afterwards.
  void Close(int sock);

  // Everything received so far (copied under the lock).
  std::vector<Packet> Received();
  std::vector<std::string> Payloads();

 private:
  base::UniqueFd listener_;
  base::UniqueFd data_listener_;
  int port_ = 0;
  std::vector<base::UniqueFd> open_;
  std::mutex lock_;
  std::vector<Packet> received_;
  std::vector<int> data_socks_;
  std::atomic<bool> finishing_{false};
  std::thread thread_;
};

}  // namespace ip_test
