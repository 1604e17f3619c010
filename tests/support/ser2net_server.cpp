#include "support/ser2net_server.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/ftp_server.h"

namespace testing_support {
namespace {

constexpr const char* kSer2net = "/usr/sbin/ser2net";

// Whether something listens on 127.0.0.1:port, from the kernel's table: a probe connection
// would make ser2net open the device and take the one connection it serves.
bool Listening(int port) {
  std::ifstream in("/proc/net/tcp");
  char want[32];
  std::snprintf(want, sizeof want, "0100007F:%04X", port);
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    if (local == want && state == "0A") return true;
  }
  return false;
}

}  // namespace

bool Ser2netInstalled() { return ::access(kSer2net, X_OK) == 0; }

Ser2netServer::Ser2netServer(const std::string& device, const std::string& accepter)
    : conf_path_(dir_ / "ser2net.yaml"),
      hold_(::open(device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC)),
      port_(FreeTcpPort()) {
  if (!hold_) throw std::runtime_error("cannot open " + device);
  // local: the pseudo-terminal has no modem lines for ser2net to watch or set.
  WriteFile(conf_path_, "connection: &cradle\n    accepter: " + accepter + ",127.0.0.1," +
                            std::to_string(port_) + "\n    connector: serialdev," + device +
                            ",115200n81,local\n");
  Start();
}

Ser2netServer::~Ser2netServer() {
  if (child_) Stop(SIGTERM);
}

void Ser2netServer::Start() {
  // In the foreground, no UUCP lock files, a pid file of its own.
  child_ = std::make_unique<Child>(std::vector<std::string>{
      kSer2net, "-n", "-d", "-u", "-P", dir_ / "ser2net.pid", "-c", conf_path_});
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!Listening(port_)) {
    if (std::chrono::steady_clock::now() > until)
      throw std::runtime_error("ser2net did not listen on " + std::to_string(port_) + ": " +
                               child_->output());
    child_->ReadMore(std::chrono::milliseconds(50));
  }
}

std::string Ser2netServer::output() {
  if (!child_) return "";
  child_->Drain();
  return child_->output();
}

void Ser2netServer::Stop(int signal) {
  child_->Signal(signal);
  (void)child_->Wait(std::chrono::seconds(10));
  child_.reset();
}

}  // namespace testing_support
