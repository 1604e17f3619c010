#include "support/socket_peer.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>


namespace fuzz {

SocketPeer::SocketPeer(const std::string& input) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    std::perror("fuzz: socketpair");
    std::abort();
  }
  code_.reset(fds[0]);
  peer_.reset(fds[1]);
  const int fd = peer_.get();
  // What the socket holds goes at once, so that the code finds the whole input there when
  // it fits; only the rest, if any, is sent by the thread, which also takes the replies:
  // the code may answer before it reads on.
  size_t sent = 0;
  while (sent < input.size()) {
    const ssize_t n =
        ::send(fd, input.data() + sent, input.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  if (sent == input.size()) ::shutdown(fd, SHUT_WR);
  feeder_ = std::thread([this, fd, rest = input.substr(sent)] {
    char buf[4096];
    size_t done = 0;
    while (done < rest.size()) {
      const ssize_t n =
          ::send(fd, rest.data() + done, rest.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        done += static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && errno != EAGAIN && errno != EINTR) break;
      const ssize_t got = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
      if (got > 0) {
        replies_.append(buf, static_cast<size_t>(got));
      } else if (got == 0) {
        break;
      } else {
        ::usleep(100);
      }
    }
    if (!rest.empty()) ::shutdown(fd, SHUT_WR);
    for (;;) {
      const ssize_t got = ::recv(fd, buf, sizeof buf, 0);
      if (got > 0) {
        replies_.append(buf, static_cast<size_t>(got));
        continue;
      }
      if (got < 0 && errno == EINTR) continue;
      break;
    }
  });
}

const std::string& SocketPeer::Finish() {
  if (code_) {
    ::shutdown(code_.get(), SHUT_RDWR);
    code_.reset();
  }
  if (feeder_.joinable()) feeder_.join();
  return replies_;
}

SocketPeer::~SocketPeer() { Finish(); }

}  // namespace fuzz
