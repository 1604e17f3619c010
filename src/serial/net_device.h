#pragma once
// Network cradles: a port whose device is a serial port on a device server or a ser2net box,
// named rfc2217://HOST:PORT (Telnet with the COM-PORT option) or tcp://HOST:PORT (raw bytes).
// An IPv6 literal is written in brackets: tcp://[::1]:7000.
//
// The connect itself belongs to the socket layer, which sits beside this one: whoever builds a
// line's options hands it in as a NetConnector (protocol/cradle_connect.h).
#include <functional>
#include <string>

#include "base/unique_fd.h"
#include "io/wake.h"

namespace serial {

enum class NetScheme { kNone, kTcp, kRfc2217 };

struct NetDevice {
  NetScheme scheme = NetScheme::kNone;
  std::string host;  // without the brackets of an IPv6 literal
  std::string port;
  std::string text;  // the device as written
  explicit operator bool() const { return scheme != NetScheme::kNone; }
};

// Parse results.
inline constexpr int kNetNotNetwork = 1;  // no network form: a local device path
inline constexpr int kNetMalformed = -1;  // a network form without a host or a port

// 0 with *out filled when path is a network form; kNetNotNetwork or kNetMalformed otherwise.
int ParseNetDevice(const std::string& path, NetDevice* out);

// True when path begins with one of the network forms (well formed or not).
bool IsNetDevice(const std::string& path);

// Connects to the device server: 0 with a connected socket (TCP_NODELAY set) in *socket, or
// an errno (ECANCELED when the wake ended the wait, ETIMEDOUT when the bound passed,
// EADDRNOTAVAIL when the host or port cannot be resolved).
using NetConnector =
    std::function<int(const NetDevice& device, const io::Wake& wake, base::UniqueFd* socket)>;

}  // namespace serial
