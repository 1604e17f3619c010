#pragma once
// A scripted FTP server for the client's tests, on 127.0.0.1: the test's script runs on its
// own thread and answers command lines with exact bytes, also none, half a line or lines
// without end, and opens passive data connections that it may never read, so that the
// client's ways out of a server that misbehaves at any step can be reached. Every command
// line it reads is recorded.
#include <functional>
#include <string>
#include <vector>

#include "base/unique_fd.h"
#include "support/scripted_server.h"

namespace ftp_test {

// Sends, reads of a count, WaitForClose, HoldUnread and Close come from ScriptedServer.
class FtpPeer : public testing_support::ScriptedServer {
 public:
  using Script = std::function<void(FtpPeer&)>;
  explicit FtpPeer(Script script);
  ~FtpPeer() { Finish(); }
  int port() const { return port_; }

  // For the script. Connections are kept by the peer and closed when the script ends.
  int AcceptControl(int timeout_ms = 10000);
  // The next command line without its CR LF; false when the client closed or none came.
  bool ReadLine(int sock, std::string* line, int timeout_ms = 10000);
  // The next command line, which must begin with verb, answered with reply (CR LF added);
  // false when none came.
  bool Answer(int sock, const std::string& verb, const std::string& reply);
  // Greeting 220, then USER, PASS and TYPE answered as a plain server does: the control
  // connection, or -1 when the client stopped on the way.
  int LogIn();
  // Answers PASV with a new listening data port; receive_buffer as for ListenLoopback (a
  // small one for a server that never reads). Then the data connection, or -1.
  int Passive(int control, int receive_buffer = 0);
  // Everything on sock until the client closes or nothing comes for timeout_ms.
  std::string ReadAll(int sock, int timeout_ms = 10000);
  // Reads command lines until QUIT comes, answers it with 221 and waits for the close: the
  // end of a script whose client is done once its case failed.
  void QuitWhenAsked(int control);

  std::vector<std::string> Commands();

 private:
  base::UniqueFd listener_;
  base::UniqueFd data_listener_;
  int port_ = 0;
  std::vector<std::string> commands_;  // under lock_
  std::string pending_;                // bytes read past a command line
};

}  // namespace ftp_test
