#include "support/web_server.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "base/unique_fd.h"

namespace testing_support {

namespace {
// The system's interpreter; the script needs nothing beyond its standard library.
constexpr const char* kPython = "/usr/bin/python3";
// Generous: the wait ends as soon as the server does, and on a loaded machine (tests running
// beside a build) a server can take seconds to be scheduled at all.
constexpr std::chrono::seconds kStopTimeout{30};
}  // namespace

std::string WebServerScript() {
  return std::string(DOCKRUN_SOURCE_DIR) + "/tools/webserver/dockrun_httpd.py";
}

WebServer::WebServer(const std::vector<std::string>& options)
    : root_(dir_ / "root/"), heads_path_(dir_ / "heads.log"), events_path_(dir_ / "events.log") {
  // The logs and the outside directory lie beside the served tree, so listings never show
  // them and names that leave the tree have something to find.
  ::mkdir(root_.c_str(), 0755);
  ::mkdir(outside().c_str(), 0755);
  base::UniqueFd events(
      ::open(events_path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
  if (!events) throw std::runtime_error("cannot create " + events_path_);
  std::vector<std::string> argv{kPython, WebServerScript(), "--root", root_,
                                "--port", "0",               "--log",  heads_path_};
  argv.insert(argv.end(), options.begin(), options.end());
  child_ = std::make_unique<Child>(argv, -1, std::vector<std::string>{}, events.get());
  port_ = WaitForPortLine(*child_, "the test web server", [this] { return Events(); });
}

WebServer::~WebServer() {
  if (stopped_) return;
  const int status = Stop(SIGTERM, kStopTimeout);
  if (status != 0)
    ADD_FAILURE() << "the test web server ended with status " << status
                  << " (-1: still running after SIGTERM; 1: a handler failed); its events:\n"
                  << Events();
}

int WebServer::Stop(int sig, std::chrono::milliseconds timeout) {
  stopped_ = true;
  child_->Signal(sig);
  return child_->Wait(timeout);
}

std::string WebServer::Heads() const { return ReadFile(heads_path_); }

std::vector<std::string> WebServer::Requests() const {
  const std::string heads = Heads();
  std::vector<std::string> requests;
  size_t start = 0;
  for (size_t end; (end = heads.find("\r\n\r\n", start)) != std::string::npos; start = end + 4)
    requests.push_back(heads.substr(start, end + 4 - start));
  // The server logs whole heads only; a tail without its empty line stays visible as one.
  if (start < heads.size()) requests.push_back(heads.substr(start));
  return requests;
}

std::string WebServer::Events() const { return ReadFile(events_path_); }

bool WebServer::WaitForEvent(const std::string& text, std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (Events().find(text) != std::string::npos) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace testing_support
