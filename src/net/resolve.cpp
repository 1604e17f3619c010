// Host and port resolution for the socket layer.
#include "net/resolve.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <vector>

namespace net {

bool ResolveHost(const std::string& host, in_addr* addr, std::string* dotted) {
  // A dotted address is never looked up by name: it must work without a resolver, and the
  // caller shows the text it gave.
  if (::inet_pton(AF_INET, host.c_str(), addr) == 1) {
    *dotted = host;
    return true;
  }
  if (host.empty()) return false;  // getaddrinfo would answer with the local host
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* answer = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &answer) != 0 || answer == nullptr) return false;
  *addr = reinterpret_cast<const sockaddr_in*>(answer->ai_addr)->sin_addr;
  ::freeaddrinfo(answer);
  char text[INET_ADDRSTRLEN];
  ::inet_ntop(AF_INET, addr, text, sizeof text);
  *dotted = text;
  return true;
}

bool ResolveListenHost(const std::string& host, in_addr* addr) {
  if (host.empty()) {
    addr->s_addr = htonl(INADDR_ANY);
    return true;
  }
  std::string dotted;
  return ResolveHost(host, addr, &dotted);
}

namespace {

// The port of a TCP service in the services database, or 0.
int ServicePort(const std::string& name) {
  servent entry{};
  servent* found = nullptr;
  std::vector<char> buf(1024);
  for (;;) {
    int err = ::getservbyname_r(name.c_str(), "tcp", &entry, buf.data(), buf.size(), &found);
    if (err != ERANGE) break;
    buf.resize(buf.size() * 2);
  }
  return found ? ntohs(static_cast<uint16_t>(found->s_port)) : 0;
}

}  // namespace

int ResolvePort(const std::string& port) {
  if (port.empty()) return 0;
  // Service names are never all digits, so a number is read as one without asking the
  // services database. Anything else must name a service: "21x" is not port 21.
  if (!std::all_of(port.begin(), port.end(), [](unsigned char c) { return std::isdigit(c); }))
    return ServicePort(port);
  if (port.size() > 5) return 0;
  int value = std::stoi(port);
  return value <= 65535 ? value : 0;
}

}  // namespace net
