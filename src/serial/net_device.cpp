/*
 * Splits a device path into scheme, host and port by string checks alone, with no name lookup or
 * connect. Both entry points match the same prefix table, so they agree on what counts as a
 * network form; only the parser judges the rest.
 */
#include "serial/net_device.h"

#include <string_view>

namespace serial {
namespace {

struct Form {
  std::string_view prefix;
  NetScheme scheme;
};
constexpr Form kForms[] = {{"tcp://", NetScheme::kTcp}, {"rfc2217://", NetScheme::kRfc2217}};

bool AllDigits(std::string_view s) {
  // Keeps std::stoi in the parser from throwing: an empty string has no number, and five digits
  // (at most 99999) fit an int.
  if (s.empty() || s.size() > 5) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

bool IsNetDevice(const std::string& path) {
  for (const Form& f : kForms)
    if (path.starts_with(f.prefix)) return true;
  return false;
}

// The result is cleared first and filled only after the last check, so a failed parse leaves it
// testing false.
int ParseNetDevice(const std::string& path, NetDevice* out) {
  *out = {};
  const Form* form = nullptr;
  for (const Form& f : kForms)
    if (path.starts_with(f.prefix)) form = &f;
  if (!form) return kNetNotNetwork;
  std::string_view rest = std::string_view(path).substr(form->prefix.size());
  // A trailing slash is forgiven: "tcp://host:7000/" is how some write a URL.
  if (rest.ends_with('/')) rest.remove_suffix(1);
  std::string_view host;
  std::string_view port;
  if (rest.starts_with('[')) {
    const size_t close = rest.find(']');
    // For "[::1]:7000" close is 4: the host is "::1" and the port starts at index 6.
    if (close == std::string_view::npos || close + 1 >= rest.size() || rest[close + 1] != ':')
      return kNetMalformed;
    host = rest.substr(1, close - 1);
    port = rest.substr(close + 2);
  } else {
    const size_t colon = rest.rfind(':');
    if (colon == std::string_view::npos) return kNetMalformed;
    host = rest.substr(0, colon);
    port = rest.substr(colon + 1);
    // A bare IPv6 literal would leave its port unclear: brackets are required.
    if (host.find(':') != std::string_view::npos) return kNetMalformed;
  }
  if (host.empty() || !AllDigits(port) || std::stoi(std::string(port)) == 0 ||
      std::stoi(std::string(port)) > 65535)
    return kNetMalformed;
  out->scheme = form->scheme;
  out->host = std::string(host);
  out->port = std::string(port);
  out->text = path;
  return 0;
}

}  // namespace serial
