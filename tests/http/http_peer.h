#pragma once
// A scripted web server for the HTTP client's tests, on 127.0.0.1: the test's script runs on
// its own thread and reads request heads and bodies and answers with exact bytes, so the
// client's requests can be compared byte for byte and its failure paths reached.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <string>
#include <vector>

#include "base/unique_fd.h"
#include "support/scripted_server.h"

namespace http_test {

// Sends, SendForever, WaitForClose, HoldUnread, Close and Finish come from ScriptedServer.
class HttpPeer : public testing_support::ScriptedServer {
 public:
  using Script = std::function<void(HttpPeer&)>;
  // receive_buffer as for ListenLoopback: a small one makes a server that never reads an
  // upload body full after a few kilobytes.
  explicit HttpPeer(Script script, int receive_buffer = 0);
  ~HttpPeer() { Finish(); }
  // As ScriptedServer's, and it also ends a trickle.
  void Finish() {
    client_done_ = true;
    ScriptedServer::Finish();
  }
  std::string port() const { return std::to_string(port_); }

  // For the script: the next connection (-1 when none came in time).
  int Accept(int timeout_ms = 5000);
  // A request head up to and with its empty line ("" when the client closed first).
  std::string ReadHead(int sock);
  // count bytes, the ones read past the head first; fewer when the client closed or stalled.
  std::string ReadBytes(int sock, size_t count);
  // Sends bytes one at a time, every_ms apart: a server that answers at a trickle. Stops
  // early, false, when the client closes or Finish is called.
  bool Trickle(int sock, const std::string& bytes, int every_ms);
  // Takes an upload body at a trickle: at most piece bytes every every_ms, until the client
  // closes or Finish is called (a client's close waits behind its unsent bytes).
  void ReadSlowly(int sock, size_t piece, int every_ms);

  // Every head read, in order.
  std::vector<std::string> Heads();
  // Waits until count heads have been read; false after timeout_ms.
  bool WaitForHeads(size_t count, int timeout_ms = 10000);
  int connections() const { return connections_; }

 private:
  base::UniqueFd listener_;
  int port_ = 0;
  std::vector<std::string> heads_;  // under lock_
  std::condition_variable head_read_;
  std::string pending_;             // bytes read past a head
  std::atomic<int> connections_{0};
  std::atomic<bool> client_done_{false};
};

// "HTTP/1.1 200 OK\r\n" and the given header lines, each ended by CR LF, then the empty line.
std::string Response(const std::vector<std::string>& headers);

}  // namespace http_test
