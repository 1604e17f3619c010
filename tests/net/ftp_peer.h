#pragma once
// A scripted FTP server for the client's tests, on 127.0.0.1: the test's script runs on its
// own thread and answers command lines with exact bytes, also none, half a line or lines
// without end, and opens passive data connections that it may never read, so that the
// client's ways out of a server that misbehaves at any step can be reached. Every command
// line it reads is recorded.
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/unique_fd.h"

namespace ftp_test {

class FtpPeer {
 public:
  using Script = std::function<void(FtpPeer&)>;
  explicit FtpPeer(Script script);
  ~FtpPeer() { Finish(); }
  FtpPeer(const FtpPeer&) = delete;
  FtpPeer& operator=(const FtpPeer&) = delete;
  // Tells a script that holds a connection unread that the client is done, then waits for
  // the script to end (at most 20 s; then it fails the test and shuts its connections down).
  // What it read is complete afterwards.
  void Finish();
  int port() const { return port_; }

  // For the script. Connections are kept by the peer and closed when the script ends.
  int AcceptControl(int timeout_ms = 10000);
  // The next command line without its CR LF; false when the client closed or none came.
  bool ReadLine(int sock, std::string* line, int timeout_ms = 10000);
  // The next command line, which must begin with verb, answered with reply (CR LF added);
  // false when none came.
  bool Answer(int sock, const std::string& verb, const std::string& reply);
  // Sends bytes as they are; false once the client is gone.
  bool Send(int sock, const std::string& bytes);
  // Sends the bytes again and again until the client closes (or 256 MiB went out): a reply
  // or a data stream without end. The bytes that went out.
  long SendForever(int sock, const std::string& bytes);
  // Greeting 220, then USER, PASS and TYPE answered as a plain server does: the control
  // connection, or -1 when the client stopped on the way.
  int LogIn();
  // Answers PASV with a new listening data port; receive_buffer as for ListenLoopback (a
  // small one for a server that never reads). Then the data connection, or -1.
  int Passive(int control, int receive_buffer = 0);
  // Everything on sock until the client closes or nothing comes for timeout_ms.
  std::string ReadAll(int sock, int timeout_ms = 10000);
  // Up to count bytes, fewer when the client closes or nothing comes for timeout_ms.
  std::string Read(int sock, size_t count, int timeout_ms = 10000);
  // Reads command lines until QUIT comes, answers it with 221 and waits for the close: the
  // end of a script whose client is done once its case failed.
  void QuitWhenAsked(int control);
  // Waits until the client has closed sock (or the time-out): true when it did.
  bool WaitForClose(int sock, int timeout_ms = 10000);
  // Reads nothing more until Finish (or the time-out): a server that stopped reading, whose
  // buffers the client fills. A close of the client's would not show: its end of the
  // connection waits behind the bytes that cannot go out.
  void HoldUnread(int timeout_ms = 30000);
  // Closes a connection of the script's; its number must not be used afterwards.
  void Close(int sock);

  std::vector<std::string> Commands();

 private:
  int Keep(int fd);
  base::UniqueFd listener_;
  base::UniqueFd data_listener_;
  int port_ = 0;
  std::mutex lock_;
  std::vector<base::UniqueFd> open_;
  std::vector<std::string> commands_;
  std::string pending_;  // bytes read past a command line
  std::atomic<bool> finishing_{false};
  std::thread thread_;
};

}  // namespace ftp_test
