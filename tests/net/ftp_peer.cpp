/*
 * Plays the server side of an FTP dialogue as a script directs. LogIn, Passive and QuitWhenAsked
 * take their command lines through ReadLine, which also logs each one for Commands. Bytes received
 * beyond a line wait in pending_, one buffer for the whole peer, and the next ReadLine or ReadAll
 * takes them first.
 */
#include "ftp_peer.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include "support/listen.h"

namespace ftp_test {

FtpPeer::FtpPeer(Script script) : ScriptedServer("the scripted FTP server") {
  // Listening comes before Run, so the script can accept at once and port_ is already set.
  listener_ = testing_support::ListenLoopback(&port_);
  Run([this, script] { script(*this); });
}

int FtpPeer::AcceptControl(int timeout_ms) {
  const int fd = AcceptOn(listener_.get(), timeout_ms);
  EXPECT_GE(fd, 0) << "the client did not connect";
  return fd;
}

bool FtpPeer::ReadLine(int sock, std::string* line, int timeout_ms) {
  std::string got = std::move(pending_);
  pending_.clear();
  size_t end;
  char buf[4096];
  while ((end = got.find("\r\n")) == std::string::npos) {
    pollfd p{sock, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) != 1) return false;
    const ssize_t n = ::recv(sock, buf, sizeof buf, 0);
    if (n <= 0) return false;
    got.append(buf, static_cast<size_t>(n));
  }
  *line = got.substr(0, end);
  // One recv may bring several lines: "USER a\r\nPASS b\r\n" yields "USER a" and keeps "PASS
  // b\r\n".
  pending_ = got.substr(end + 2);
  std::lock_guard<std::mutex> hold(lock_);
  commands_.push_back(*line);
  return true;
}

bool FtpPeer::Answer(int sock, const std::string& verb, const std::string& reply) {
  std::string line;
  if (!ReadLine(sock, &line)) return false;
  // A wrong verb fails the test but is still answered, so the dialogue goes on.
  EXPECT_EQ(line.substr(0, verb.size()), verb);
  return Send(sock, reply + "\r\n");
}

int FtpPeer::LogIn() {
  const int control = AcceptControl();
  if (control < 0 || !Send(control, "220 ready\r\n") ||
      !Answer(control, "USER", "331 password, please") || !Answer(control, "PASS", "230 in") ||
      !Answer(control, "TYPE", "200 binary"))
    return -1;
  return control;
}

int FtpPeer::Passive(int control, int receive_buffer) {
  int port = 0;
  data_listener_ = testing_support::ListenLoopback(&port, 4, receive_buffer);
  // The port already listens when the client learns it. It travels as two bytes: 50000 becomes
  // 195,80, as 195 * 256 + 80 = 50000.
  if (!Answer(control, "PASV",
              "227 Entering Passive Mode (127,0,0,1," + std::to_string(port / 256) + "," +
                  std::to_string(port % 256) + ")"))
    return -1;
  const int fd = AcceptOn(data_listener_.get(), 10000);
  EXPECT_GE(fd, 0) << "the client made no data connection";
  return fd;
}

std::string FtpPeer::ReadAll(int sock, int timeout_ms) {
  std::string got = std::move(pending_);
  pending_.clear();
  char buf[65536];
  for (;;) {
    pollfd p{sock, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) != 1) break;
    const ssize_t n = ::recv(sock, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

void FtpPeer::QuitWhenAsked(int control) {
  std::string line;
  while (ReadLine(control, &line))
    if (line.rfind("QUIT", 0) == 0) {
      Send(control, "221 bye\r\n");
      break;
    }
  // Also reached when ReadLine fails before any QUIT.
  WaitForClose(control);
}

std::vector<std::string> FtpPeer::Commands() {
  // Returns a copy made under the lock, since the script may still be adding lines.
  std::lock_guard<std::mutex> hold(lock_);
  return commands_;
}

}  // namespace ftp_test
