// Host and port resolution for the socket layer.
#include "net/resolve.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

namespace net {
namespace {

void SetPort(HostAddress* a, int port) {
  const uint16_t p = htons(static_cast<uint16_t>(port));
  if (a->family() == AF_INET6)
    reinterpret_cast<sockaddr_in6*>(&a->sa)->sin6_port = p;
  else
    reinterpret_cast<sockaddr_in*>(&a->sa)->sin_port = p;
}

// The text inside brackets, or the text itself when it has none.
std::string Unbracketed(const std::string& host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    return host.substr(1, host.size() - 2);
  return host;
}

}  // namespace

bool ParseLiteral(const std::string& host, int port, HostAddress* out) {
  *out = {};
  // A dotted address stands as given, without brackets only: it must work without a
  // resolver, and the caller shows the text it gave.
  auto* v4 = reinterpret_cast<sockaddr_in*>(&out->sa);
  if (::inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    out->len = sizeof(sockaddr_in);
    out->text = host;
    SetPort(out, port);
    return true;
  }
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&out->sa);
  const std::string inner = Unbracketed(host);
  // A zone ("fe80::1%eth0") is not taken: inet_pton refuses it, and the name lookup below
  // reads it.
  if (::inet_pton(AF_INET6, inner.c_str(), &v6->sin6_addr) == 1) {
    // An IPv4 address written in IPv6 form (::ffff:a.b.c.d) is that IPv4 address: on the
    // wire it is IPv4, so the FTP client must speak PASV and PORT to it.
    if (IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr)) {
      in_addr mapped{};
      std::memcpy(&mapped.s_addr, v6->sin6_addr.s6_addr + 12, 4);
      *out = {};
      v4->sin_family = AF_INET;
      v4->sin_addr = mapped;
      out->len = sizeof(sockaddr_in);
      out->text = AddressText(out->addr());
      SetPort(out, port);
      return true;
    }
    v6->sin6_family = AF_INET6;
    out->len = sizeof(sockaddr_in6);
    out->text = AddressText(out->addr());
    SetPort(out, port);
    return true;
  }
  *out = {};
  return false;
}

bool ResolveHost(const std::string& host, int port, std::vector<HostAddress>* out) {
  out->clear();
  HostAddress literal;
  if (ParseLiteral(host, port, &literal)) {
    out->push_back(literal);
    return true;
  }
  if (host.empty()) return false;  // getaddrinfo would answer with the local host
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // No AI_ADDRCONFIG: it drops the IPv6 addresses of a machine whose only IPv6 address is
  // the loopback one, "localhost" as ::1 among them. An address the machine cannot reach
  // fails its connect at once and the next one is tried.
  addrinfo* answer = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &answer) != 0 || answer == nullptr) return false;
  for (const addrinfo* a = answer; a != nullptr; a = a->ai_next) {
    if ((a->ai_family != AF_INET && a->ai_family != AF_INET6) ||
        a->ai_addrlen > sizeof(sockaddr_storage))
      continue;
    HostAddress h;
    std::memcpy(&h.sa, a->ai_addr, a->ai_addrlen);
    h.len = a->ai_addrlen;
    h.text = AddressText(h.addr());
    SetPort(&h, port);
    const bool seen = std::any_of(out->begin(), out->end(),
                                  [&](const HostAddress& o) { return o.text == h.text; });
    if (!seen) out->push_back(h);
  }
  ::freeaddrinfo(answer);
  return !out->empty();
}

bool ResolveListenHost(const std::string& host, int port, HostAddress* out) {
  if (host.empty()) {
    *out = {};
    auto* v4 = reinterpret_cast<sockaddr_in*>(&out->sa);
    v4->sin_family = AF_INET;
    v4->sin_addr.s_addr = htonl(INADDR_ANY);
    out->len = sizeof(sockaddr_in);
    out->text = "0.0.0.0";
    SetPort(out, port);
    return true;
  }
  std::vector<HostAddress> all;
  if (!ResolveHost(host, port, &all)) return false;
  *out = all.front();
  return true;
}

std::string AddressText(const sockaddr* sa) {
  char text[INET6_ADDRSTRLEN] = "";
  if (sa->sa_family == AF_INET) {
    if (::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, text,
                    sizeof text) == nullptr)
      return "";
  } else if (sa->sa_family == AF_INET6) {
    if (::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr, text,
                    sizeof text) == nullptr)
      return "";
  } else {
    return "";
  }
  return text;
}

namespace {

// The IPv4 address in a (the address itself, or one mapped into IPv6), or false.
bool Ipv4Of(const sockaddr* a, in_addr* out) {
  if (a->sa_family == AF_INET) {
    *out = reinterpret_cast<const sockaddr_in*>(a)->sin_addr;
    return true;
  }
  if (a->sa_family != AF_INET6) return false;
  const in6_addr& v6 = reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr;
  if (!IN6_IS_ADDR_V4MAPPED(&v6)) return false;
  std::memcpy(&out->s_addr, v6.s6_addr + 12, 4);
  return true;
}

}  // namespace

bool SameAddress(const sockaddr* a, const sockaddr* b) {
  in_addr a4{}, b4{};
  const bool a_is4 = Ipv4Of(a, &a4), b_is4 = Ipv4Of(b, &b4);
  if (a_is4 || b_is4) return a_is4 && b_is4 && a4.s_addr == b4.s_addr;
  if (a->sa_family != AF_INET6 || b->sa_family != AF_INET6) return false;
  const auto* a6 = reinterpret_cast<const sockaddr_in6*>(a);
  const auto* b6 = reinterpret_cast<const sockaddr_in6*>(b);
  return std::memcmp(&a6->sin6_addr, &b6->sin6_addr, sizeof a6->sin6_addr) == 0;
}

std::string BracketHost(const std::string& host) {
  return host.find(':') != std::string::npos ? "[" + host + "]" : host;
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
