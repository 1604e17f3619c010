/*
 * Sets up a directory tree and a configuration file, starts vsftpd on them as a child process, and
 * polls the port until a connection succeeds. The server writes its protocol log to log_path_,
 * which Commands reads afresh on each call and the start-up error quotes. The files made here live
 * in dir_, so the destructor signals the server and waits for it before the members are destroyed.
 */
#include "support/vsftpd_server.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "base/unique_fd.h"
#include "support/ftp_server.h"
#include "support/listen.h"

namespace testing_support {

namespace {

constexpr const char* kVsftpd = "/usr/sbin/vsftpd";

bool Accepts(int port) { return static_cast<bool>(ConnectLoopback(port)); }

}  // namespace

VsftpdServer::VsftpdServer(const std::string& cert, const std::string& key,
                           const std::vector<std::string>& extra)
    : pub_(dir_ / "root/pub/"), log_path_(dir_ / "vsftpd.log") {
  const std::string root = dir_ / "root";
  const std::string empty = dir_ / "empty";
  ::mkdir(root.c_str(), 0755);
  ::mkdir(pub_.c_str(), 0777);
  ::chmod(pub_.c_str(), 0777);  // past the umask
  ::chmod(root.c_str(), 0555);
  ::mkdir(empty.c_str(), 0555);
  port_ = FreeTcpPort();
  std::ostringstream conf;
  // background=NO keeps the server in the process that child_ started, so signals reach it;
  // log_ftp_protocol=YES makes it log the command lines that Commands parses.
  conf << "listen=YES\nlisten_address=127.0.0.1\nlisten_port=" << port_
       << "\nbackground=NO\nanonymous_enable=YES\nlocal_enable=NO\nanon_root=" << root
       << "\nwrite_enable=YES\nanon_upload_enable=YES\nanon_mkdir_write_enable=YES\n"
          "anon_other_write_enable=YES\nanon_umask=022\nno_anon_password=NO\n"
          "ssl_enable=YES\nallow_anon_ssl=YES\nforce_anon_logins_ssl=YES\n"
          "force_anon_data_ssl=YES\nrequire_ssl_reuse=YES\n"
       << "rsa_cert_file=" << cert << "\nrsa_private_key_file=" << key
       << "\npasv_enable=YES\nport_enable=YES\nconnect_from_port_20=NO\n"
          "seccomp_sandbox=NO\nsecure_chroot_dir="
       << empty << "\nxferlog_enable=YES\nvsftpd_log_file=" << log_path_
       << "\nlog_ftp_protocol=YES\ndual_log_enable=YES\nxferlog_file=" << (dir_ / "xfer.log")
       << "\n";
  for (const std::string& line : extra) conf << line << "\n";
  const std::string conf_path = dir_ / "vsftpd.conf";
  WriteFile(conf_path, conf.str());
  child_ = std::make_unique<Child>(std::vector<std::string>{kVsftpd, conf_path});
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!Accepts(port_)) {
    if (std::chrono::steady_clock::now() > until)
      throw std::runtime_error("vsftpd did not listen on " + std::to_string(port_) + ": " +
                               child_->output() + ReadFile(log_path_));
    // Paces the polling and collects what the server prints, for the message above.
    child_->ReadMore(std::chrono::milliseconds(50));
  }
}

VsftpdServer::~VsftpdServer() {
  child_->Signal(SIGTERM);
  (void)child_->Wait(std::chrono::seconds(30));
}

std::vector<std::string> VsftpdServer::Commands() const {
  // Lines as: ... [pid 12] FTP command: Client "127.0.0.1", "USER anonymous"
  std::vector<std::string> commands;
  std::istringstream in(ReadFile(log_path_));
  for (std::string line; std::getline(in, line);) {
    const size_t at = line.find("FTP command: Client \"");
    if (at == std::string::npos) continue;
    const size_t open = line.find("\", \"", at);
    // The line held the match, so it is not empty and back() is valid; a line cut off before its
    // closing quote is skipped.
    if (open == std::string::npos || line.back() != '"') continue;
    commands.push_back(line.substr(open + 4, line.size() - open - 5));
  }
  return commands;
}

}  // namespace testing_support
