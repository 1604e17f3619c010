#pragma once
// vsftpd (Debian's package) as a real FTPS peer on 127.0.0.1: started by the test with a
// configuration of its own in a fresh directory, stopped at the end of the test. Anonymous
// log-in (user "anonymous", any password) to a root that is not writable (vsftpd refuses
// one that is) holding a writable pub/. TLS as strict sites run it: forced for the log-in
// and the data, data connections refused unless they resume the control connection's
// session. Runs as root, without systemd.
#include <memory>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/temp_dir.h"

namespace testing_support {

class VsftpdServer {
 public:
  // cert and key: PEM files the server presents. extra: configuration lines that follow the
  // defaults and win over them (e.g. "ssl_enable=NO" for a server without AUTH TLS). Waits up
  // to 10 s for the port; throws std::runtime_error with the server's log when it does not
  // come.
  VsftpdServer(const std::string& cert, const std::string& key,
               const std::vector<std::string>& extra = {});
  ~VsftpdServer();
  VsftpdServer(const VsftpdServer&) = delete;
  VsftpdServer& operator=(const VsftpdServer&) = delete;

  int port() const { return port_; }
  // The writable directory pub/ of the served root, ending in "/".
  const std::string& pub() const { return pub_; }
  // The command lines the server received so far, as its protocol log records them
  // ("USER anonymous", "PASS <password>" as vsftpd hides it, ...), in order.
  std::vector<std::string> Commands() const;
  const std::string& log_path() const { return log_path_; }

 private:
  TempDir dir_;
  std::string pub_;
  std::string log_path_;
  std::unique_ptr<Child> child_;
  int port_ = 0;
};

}  // namespace testing_support
