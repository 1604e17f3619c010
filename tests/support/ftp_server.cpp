#include "support/ftp_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

#include "base/unique_fd.h"
#include "support/listen.h"

namespace testing_support {

namespace {
// Debian's interpreter: it holds python3-pyftpdlib, whatever python3 comes first on PATH.
constexpr const char* kPython = "/usr/bin/python3";
// Generous: the wait ends as soon as the server does, and on a loaded machine (tests running
// beside a build) a server can take seconds to be scheduled at all.
constexpr std::chrono::seconds kStopTimeout{30};
}  // namespace

std::string FtpServerScript() {
  return std::string(DOCKRUN_SOURCE_DIR) + "/tools/ftpserver/dockrun_ftpd.py";
}

FtpServer::FtpServer(const std::vector<std::string>& options)
    : root_(dir_ / "root/"), log_path_(dir_ / "commands.log") {
  // The log lies beside the served directory, so listings never show it.
  ::mkdir(root_.c_str(), 0755);
  std::vector<std::string> argv{kPython, FtpServerScript(), "--root", root_, "--log", log_path_};
  argv.insert(argv.end(), options.begin(), options.end());
  child_ = std::make_unique<Child>(argv);
  // Its error output is the test's own, above the failure.
  port_ = WaitForPortLine(*child_, "the test FTP server",
                          [] { return std::string("on the test's error output"); });
}

FtpServer::~FtpServer() {
  child_->Signal(SIGTERM);
  int status = child_->Wait(kStopTimeout);
  if (status != 0)
    ADD_FAILURE() << "the test FTP server ended with status " << status
                  << " (-1: still running after SIGTERM; 1: a handler failed, see its error "
                     "output)";
}

std::vector<std::string> FtpServer::Commands() const {
  std::vector<std::string> lines;
  std::istringstream in(ReadFile(log_path_));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

int FreeTcpPort() {
  base::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sa;
  if (!fd || ::bind(fd.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
      ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&sa), &len) != 0)
    throw std::runtime_error("no free port");
  return ntohs(sa.sin_port);
}

int FreeDataPort() {
  return FreePortIn(20000, 12000);  // 20000 to 31999; ephemeral ports begin at 32768
}

}  // namespace testing_support
