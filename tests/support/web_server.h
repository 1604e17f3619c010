#pragma once
// The test web server (tools/webserver/dockrun_httpd.py) as a real peer on 127.0.0.1: started
// with the options a test names, serving a fresh directory, stopped at the end of the test.
#include <chrono>
#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/temp_dir.h"

namespace testing_support {

class WebServer {
 public:
  // Starts the server with --root <fresh dir>/root/ --port 0 --log <fresh dir>/heads.log and
  // the given extra options (e.g. {"--return-code", "12"}), and waits up to 10 s for its
  // "PORT n" line; throws std::runtime_error with what it wrote when the line does not come.
  explicit WebServer(const std::vector<std::string>& options = {});
  // SIGTERM, then a wait; a server that does not end, or ends with a failure (it exits 1
  // after an exception in one of its handlers), fails the test.
  ~WebServer();
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;

  int port() const { return port_; }
  // The served directory, ending in "/". Orders land in its orders/ folder.
  const std::string& root() const { return root_; }
  // A directory beside the served one (outside the tree), ending in "/".
  std::string outside() const { return dir_ / "outside/"; }
  // Every request head received so far, byte for byte, one after another.
  std::string Heads() const;
  // The same heads one by one, each ending with its CR LF CR LF.
  std::vector<std::string> Requests() const;
  // The server's event lines so far (its standard error).
  std::string Events() const;
  // Waits until the event lines hold text; false after the time-out.
  bool WaitForEvent(const std::string& text,
                    std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  // Sends sig (SIGTERM or SIGINT) now: the exit status (-1: still running after the
  // time-out). The destructor then checks nothing more.
  int Stop(int sig = SIGTERM, std::chrono::milliseconds timeout = std::chrono::seconds(5));

 private:
  TempDir dir_;
  std::string root_;
  std::string heads_path_;
  std::string events_path_;
  std::unique_ptr<Child> child_;
  int port_ = 0;
  bool stopped_ = false;
};

// The server script in the source tree.
std::string WebServerScript();

}  // namespace testing_support
