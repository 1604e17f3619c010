#pragma once
// ser2net (Debian's package) as a real serial device server on 127.0.0.1: it serves one
// device (the slave of a test's pseudo-terminal pair) on one TCP port, raw ("tcp") or with
// Telnet and RFC 2217 ("telnet(rfc2217)"), from a configuration of its own in a fresh
// directory. Stop and Start again keep the port, as a device server that restarts does.
//
// ser2net opens the device only for a connection and a terminal device that nobody holds
// open loses its queued input when it is opened anew: the server holds the device open
// itself, so that the terminal's bytes sent while ser2net opens it are not lost.
#include <memory>
#include <string>

#include "base/unique_fd.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace testing_support {

class Ser2netServer {
 public:
  // accepter: "tcp" or "telnet(rfc2217)". Starts at once; throws std::runtime_error with the
  // server's output when it does not listen within 10 s.
  Ser2netServer(const std::string& device, const std::string& accepter);
  ~Ser2netServer();
  Ser2netServer(const Ser2netServer&) = delete;
  Ser2netServer& operator=(const Ser2netServer&) = delete;

  int port() const { return port_; }
  // signal: SIGTERM for an orderly end, SIGKILL for a server that vanishes.
  void Stop(int signal);
  void Start();
  bool running() const { return child_ != nullptr; }
  // What the running server has written (its debug output), for failure messages.
  std::string output();

 private:
  TempDir dir_;
  std::string conf_path_;
  std::unique_ptr<Child> child_;
  base::UniqueFd hold_;
  int port_ = 0;
};

// True when ser2net is installed.
bool Ser2netInstalled();

}  // namespace testing_support
