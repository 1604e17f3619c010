#pragma once
// The project's IP server (build/dockipd) as a real peer on 127.0.0.1: started with the
// options a test names, serving a fresh directory, stopped at the end of the test.
#include <chrono>
#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/temp_dir.h"

namespace testing_support {

class IpServer {
 public:
  // Starts dockipd --root <fresh dir> --port 0 <options> and waits up to 10 s for its
  // "PORT n" line; throws std::runtime_error with what it wrote when the line does not come.
  explicit IpServer(const std::vector<std::string>& options = {});
  // SIGTERM, then a wait; a server that does not end, or ends with a failure, fails the test.
  ~IpServer();
  IpServer(const IpServer&) = delete;
  IpServer& operator=(const IpServer&) = delete;

  int port() const { return port_; }
  // The served directory, ending in "/".
  const std::string& root() const { return root_; }
  // A directory beside the served one (outside the tree), ending in "/".
  std::string outside() const { return dir_ / "outside/"; }
  // What the server has written to its standard error so far.
  std::string Log() const;
  // Waits until the log holds text; false after the time-out.
  bool WaitForLog(const std::string& text,
                  std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  // Sends sig (SIGTERM or SIGINT) now: the exit status (-1: still running after the
  // time-out). The destructor then checks nothing more.
  int Stop(int sig = SIGTERM, std::chrono::milliseconds timeout = std::chrono::seconds(5));

 private:
  TempDir dir_;
  std::string root_;
  std::string log_path_;
  std::unique_ptr<Child> child_;
  int port_ = 0;
  bool stopped_ = false;
};

// The program under test: $DOCKIPD_BIN, set by CTest.
std::string DockipdBinary();

}  // namespace testing_support
