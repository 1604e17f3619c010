#include "support/ip_server.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "base/unique_fd.h"

namespace testing_support {

namespace {
// Generous: the wait ends as soon as the server does, and on a loaded machine (tests running
// beside a build) a server can take seconds to be scheduled at all.
constexpr std::chrono::seconds kStopTimeout{30};
}  // namespace

std::string DockipdBinary() {
  const char* bin = std::getenv("DOCKIPD_BIN");
  return bin ? bin : DOCKIPD_DEFAULT_BIN;
}

IpServer::IpServer(const std::vector<std::string>& options)
    : root_(dir_ / "root/"), log_path_(dir_ / "server.log") {
  // The log and the outside directory lie beside the served tree, never in it.
  ::mkdir(root_.c_str(), 0755);
  ::mkdir(outside().c_str(), 0755);
  base::UniqueFd log(::open(log_path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
  if (!log) throw std::runtime_error("cannot create " + log_path_);
  std::vector<std::string> argv{DockipdBinary(), "--root", root_, "--port", "0"};
  argv.insert(argv.end(), options.begin(), options.end());
  child_ = std::make_unique<Child>(argv, -1, std::vector<std::string>{}, log.get());
  port_ = WaitForPortLine(*child_, "dockipd", [this] { return Log(); });
}

IpServer::~IpServer() {
  if (stopped_) return;
  const int status = Stop(SIGTERM, kStopTimeout);
  if (status != 0)
    ADD_FAILURE() << "dockipd ended with status " << status
                  << " (-1: still running after SIGTERM); its log:\n"
                  << Log();
}

int IpServer::Stop(int sig, std::chrono::milliseconds timeout) {
  stopped_ = true;
  child_->Signal(sig);
  return child_->Wait(timeout);
}

std::string IpServer::Log() const { return ReadFile(log_path_); }

bool IpServer::WaitForLog(const std::string& text, std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (Log().find(text) != std::string::npos) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace testing_support
