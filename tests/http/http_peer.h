#pragma once
// A scripted web server for the HTTP client's tests, on 127.0.0.1: the test's script runs on
// its own thread and reads request heads and bodies and answers with exact bytes, so the
// client's requests can be compared byte for byte and its failure paths reached.
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/unique_fd.h"

namespace http_test {

class HttpPeer {
 public:
  using Script = std::function<void(HttpPeer&)>;
  // receive_buffer as for ListenLoopback: a small one makes a server that never reads an
  // upload body full after a few kilobytes.
  explicit HttpPeer(Script script, int receive_buffer = 0);
  ~HttpPeer() { Finish(); }
  HttpPeer(const HttpPeer&) = delete;
  HttpPeer& operator=(const HttpPeer&) = delete;
  // Tells a script that holds a connection unread that the client is done, then waits for
  // the script to end (20 s at most, then the test fails).
  void Finish();
  std::string port() const { return std::to_string(port_); }

  // For the script: the next connection (-1 when none came in time).
  int Accept(int timeout_ms = 5000);
  // A request head up to and with its empty line ("" when the client closed first).
  std::string ReadHead(int sock);
  std::string ReadBytes(int sock, size_t count);
  // false once the client is gone.
  bool Send(int sock, const std::string& bytes);
  // Sends the bytes again and again until the client closes (or 256 MiB went out): headers
  // or a body without end. The bytes that went out.
  long SendForever(int sock, const std::string& bytes);
  // Reads and drops whatever comes until the client closes (true) or the time-out.
  bool WaitForClose(int sock, int timeout_ms = 10000);
  // Reads nothing more from sock until Finish (or the time-out): a server that stopped
  // reading, whose buffers the client fills. A close of the client's would not show here: its
  // end of the connection waits behind the bytes that cannot go out.
  void HoldUnread(int timeout_ms = 30000);
  void Close(int sock);

  // Every head read, in order.
  std::vector<std::string> Heads();
  int connections() const { return connections_; }

 private:
  base::UniqueFd listener_;
  int port_ = 0;
  std::mutex lock_;
  std::vector<base::UniqueFd> open_;
  std::vector<std::string> heads_;
  std::string pending_;  // bytes read past a head
  int connections_ = 0;
  std::atomic<bool> finishing_{false};
  std::thread thread_;
};

// "HTTP/1.1 200 OK\r\n" and the given header lines, each ended by CR LF, then the empty line.
std::string Response(const std::vector<std::string>& headers);

}  // namespace http_test
