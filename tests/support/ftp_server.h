#pragma once
// The test FTP server (tools/ftpserver/dockrun_ftpd.py) as a real peer on 127.0.0.1: started
// with the options a test names, serving a fresh directory, stopped at the end of the test.
#include <memory>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/temp_dir.h"

namespace testing_support {

class FtpServer {
 public:
  // Starts the server with the given extra options (e.g. {"--cipher", "x"}) and waits up to
  // 10 s for its port; throws std::runtime_error with the server's output when it does not
  // come. The account is the server's default, user "dock" with password "dock".
  explicit FtpServer(const std::vector<std::string>& options = {});
  // SIGTERM, then a wait; a server that does not end, or ends with a failure (it exits 1
  // after an exception in one of its handlers), fails the test.
  ~FtpServer();
  FtpServer(const FtpServer&) = delete;
  FtpServer& operator=(const FtpServer&) = delete;

  int port() const { return port_; }
  // The served directory, ending in "/".
  const std::string& root() const { return root_; }
  // The file the server writes every received command line to, as received.
  const std::string& log_path() const { return log_path_; }
  // The command lines received so far, without their CR LF.
  std::vector<std::string> Commands() const;

 private:
  TempDir dir_;
  std::string root_;
  std::string log_path_;
  std::unique_ptr<Child> child_;
  int port_ = 0;
};

// A port on 127.0.0.1 that nothing listens on now, from the kernel's own range.
int FreeTcpPort();
// A free port below the kernel's ephemeral range (from 20000 on, where this process's number
// leads, so parallel test processes start apart), for an FTP data port that a test keeps
// across many connections: an ephemeral port free now may be taken meanwhile by any outgoing
// connection on the machine, and the listen then fails. Tests fix it as the active data port,
// so that tests running side by side never meet on 8000 and up.
int FreeDataPort();

// The server script in the source tree.
std::string FtpServerScript();

}  // namespace testing_support
