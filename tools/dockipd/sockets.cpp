#include "dockipd/sockets.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace dockipd {
namespace {

std::string Dotted(const sockaddr_in& sa) {
  char text[INET_ADDRSTRLEN];
  if (sa.sin_family != AF_INET || !::inet_ntop(AF_INET, &sa.sin_addr, text, sizeof text)) return "";
  return text;
}

}  // namespace

base::UniqueFd ListenTcp(const std::string& addr, int port, int backlog, std::string* error) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  if (::inet_pton(AF_INET, addr.c_str(), &sa.sin_addr) != 1) {
    *error = "not an IPv4 address: " + addr;
    return base::UniqueFd();
  }
  // Non-blocking for accept only: a connection that is reset between poll and accept must
  // not leave the thread waiting in accept.
  base::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) {
    *error = std::string("socket: ") + std::strerror(errno);
    return fd;
  }
  // A restarted server binds its port again while old connections sit in TIME_WAIT.
  const int on = 1;
  (void)::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0 ||
      ::listen(fd.get(), backlog) != 0) {
    *error =
        "cannot listen on " + addr + " port " + std::to_string(port) + ": " + std::strerror(errno);
    return base::UniqueFd();
  }
  return fd;
}

int LocalPort(int fd) {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return -1;
  return ntohs(sa.sin_port);
}

std::string LocalAddress(int fd) {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  return ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) == 0 ? Dotted(sa) : "";
}

std::string PeerAddress(int fd) {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  return ::getpeername(fd, reinterpret_cast<sockaddr*>(&sa), &len) == 0 ? Dotted(sa) : "";
}

}  // namespace dockipd
