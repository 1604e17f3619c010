#include "dockipd/sockets.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace dockipd {
std::string AddressText(const sockaddr_storage& sa) {
  char text[INET6_ADDRSTRLEN] = "";
  const void* addr = nullptr;
  if (sa.ss_family == AF_INET)
    addr = &reinterpret_cast<const sockaddr_in*>(&sa)->sin_addr;
  else if (sa.ss_family == AF_INET6)
    addr = &reinterpret_cast<const sockaddr_in6*>(&sa)->sin6_addr;
  if (addr == nullptr || !::inet_ntop(sa.ss_family, addr, text, sizeof text)) return "";
  return text;
}

int AddressPort(const sockaddr_storage& sa) {
  if (sa.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(&sa)->sin6_port);
  if (sa.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(&sa)->sin_port);
  return -1;
}

bool ParseAddress(const std::string& addr, int port, sockaddr_storage* out, socklen_t* len) {
  *out = {};
  auto* v4 = reinterpret_cast<sockaddr_in*>(out);
  if (::inet_pton(AF_INET, addr.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<uint16_t>(port));
    *len = sizeof *v4;
    return true;
  }
  auto* v6 = reinterpret_cast<sockaddr_in6*>(out);
  if (::inet_pton(AF_INET6, addr.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<uint16_t>(port));
    *len = sizeof *v6;
    return true;
  }
  return false;
}

base::UniqueFd ListenTcp(const std::string& addr, int port, int backlog, std::string* error) {
  sockaddr_storage sa{};
  socklen_t sa_len = 0;
  if (!ParseAddress(addr, port, &sa, &sa_len)) {
    *error = "not an IPv4 or IPv6 address: " + addr;
    return base::UniqueFd();
  }
  // Non-blocking for accept only: a connection that is reset between poll and accept must
  // not leave the thread waiting in accept.
  base::UniqueFd fd(::socket(sa.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) {
    *error = std::string("socket: ") + std::strerror(errno);
    return fd;
  }
  // A restarted server binds its port again while old connections sit in TIME_WAIT.
  const int on = 1;
  (void)::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  // "::" serves IPv4 clients too (as ::ffff:a.b.c.d), whatever the system's default; a data
  // port on such a mapped address needs the same.
  if (sa.ss_family == AF_INET6) {
    const int off = 0;
    (void)::setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
  }
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&sa), sa_len) != 0 ||
      ::listen(fd.get(), backlog) != 0) {
    *error =
        "cannot listen on " + addr + " port " + std::to_string(port) + ": " + std::strerror(errno);
    return base::UniqueFd();
  }
  return fd;
}

int LocalPort(int fd) {
  sockaddr_storage sa{};
  socklen_t len = sizeof sa;
  return ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) == 0 ? AddressPort(sa) : -1;
}

std::string LocalAddress(int fd) {
  sockaddr_storage sa{};
  socklen_t len = sizeof sa;
  return ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) == 0 ? AddressText(sa) : "";
}

std::string PeerAddress(int fd) {
  sockaddr_storage sa{};
  socklen_t len = sizeof sa;
  return ::getpeername(fd, reinterpret_cast<sockaddr*>(&sa), &len) == 0 ? AddressText(sa) : "";
}

}  // namespace dockipd
