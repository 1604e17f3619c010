#include "dockterm/net_device.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "base/strprintf.h"

namespace dockterm {
namespace {

constexpr const char* kTcp = "tcp://";
constexpr const char* kRfc2217 = "rfc2217://";

// Splits HOST:PORT (HOST may be a bracketed IPv6 literal); false when either is missing.
bool SplitHostPort(const std::string& rest, std::string* host, std::string* port) {
  size_t colon;
  if (!rest.empty() && rest[0] == '[') {
    const size_t close = rest.find(']');
    if (close == std::string::npos || close + 1 >= rest.size() || rest[close + 1] != ':')
      return false;
    *host = rest.substr(1, close - 1);
    colon = close + 1;
  } else {
    colon = rest.rfind(':');
    if (colon == std::string::npos) return false;
    *host = rest.substr(0, colon);
    if (host->find(':') != std::string::npos) return false;
  }
  *port = rest.substr(colon + 1);
  return !host->empty() && !port->empty() &&
         port->find_first_not_of("0123456789") == std::string::npos;
}

// One address, waited for at most timeout_ms; 0 or errno.
int ConnectOne(const addrinfo* a, int timeout_ms, base::UniqueFd* out) {
  base::UniqueFd fd(::socket(a->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return errno;
  if (::connect(fd.get(), a->ai_addr, a->ai_addrlen) != 0) {
    if (errno != EINPROGRESS) return errno;
    pollfd p{fd.get(), POLLOUT, 0};
    int r;
    while ((r = ::poll(&p, 1, timeout_ms)) < 0 && errno == EINTR) {
    }
    if (r == 0) return ETIMEDOUT;
    int err = 0;
    socklen_t len = sizeof err;
    if (r < 0 || ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0) return errno;
    if (err != 0) return err;
  }
  // Packets are written whole and answered: nothing is gained by holding a tail back.
  const int on = 1;
  (void)::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  // Writes block as on a terminal device; reads wait in poll.
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return errno;
  *out = std::move(fd);
  return 0;
}

}  // namespace

bool IsNetDevice(const std::string& device) {
  return device.rfind(kTcp, 0) == 0 || device.rfind(kRfc2217, 0) == 0;
}

base::UniqueFd ConnectNetDevice(const std::string& device, int timeout_ms, bool* telnet,
                                std::string* error) {
  *telnet = device.rfind(kRfc2217, 0) == 0;
  const std::string rest = device.substr(std::strlen(*telnet ? kRfc2217 : kTcp));
  std::string host;
  std::string port;
  if (!SplitHostPort(rest, &host, &port)) {
    *error = "not HOST:PORT: " + device;
    return {};
  }
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found); rc != 0) {
    *error = base::StrPrintf("cannot resolve %s: %s", device.c_str(), ::gai_strerror(rc));
    return {};
  }
  int err = EHOSTUNREACH;
  base::UniqueFd fd;
  for (const addrinfo* a = found; a && !fd; a = a->ai_next) err = ConnectOne(a, timeout_ms, &fd);
  ::freeaddrinfo(found);
  if (!fd) *error = base::StrPrintf("cannot connect to %s: %s", device.c_str(), std::strerror(err));
  return fd;
}

}  // namespace dockterm
