/*
 * Opens TCP sockets on loopback and probes for free ports, each call with a socket of its own and
 * no shared state. The port a listener reports is what a client connects to. Failing to listen or
 * to find a port throws, while a refused connect is left to the caller to check.
 */
#include "support/listen.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

namespace testing_support {

base::UniqueFd ListenLoopback(int* port, int backlog, int receive_buffer) {
  base::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd && receive_buffer > 0 &&
      ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer) != 0)
    throw std::runtime_error("cannot set a receive buffer");
  // The port stays 0, so bind lets the kernel pick one, and getsockname then writes the chosen
  // port back into sa.
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sa;
  if (!fd || ::bind(fd.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
      ::listen(fd.get(), backlog) != 0 ||
      ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&sa), &len) != 0)
    throw std::runtime_error("cannot listen on 127.0.0.1");
  *port = ntohs(sa.sin_port);
  return fd;
}

base::UniqueFd ConnectLoopback(int port) {
  base::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (!fd || ::connect(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return {};
  const int on = 1;
  (void)::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return fd;
}

int FreePortIn(int first, int count) {
  // With count 12000 and process 12345, start is 345, so from first 20000 the tries run 20345,
  // 20352, 20359. count must not be 0.
  const int start = static_cast<int>(::getpid() % count);
  for (int i = 0; i < count; ++i) {
    // A step of 7 visits every port of the range unless count is a multiple of 7.
    const int port = first + (start + i * 7) % count;
    base::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int on = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_ANY);
    sa.sin_port = htons(static_cast<uint16_t>(port));
    // The probe socket closes on return, so the port is not reserved and another process can still
    // take it.
    if (fd && ::bind(fd.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) return port;
  }
  throw std::runtime_error("no free port from " + std::to_string(first));
}

}  // namespace testing_support
