#pragma once
// A terminal whose line is a network serial port: tcp://HOST:PORT (raw bytes) or
// rfc2217://HOST:PORT (Telnet; the port's settings stay as the device server has them). IPv6
// literals go in brackets: tcp://[::1]:7000.
#include <string>

#include "base/unique_fd.h"

namespace dockterm {

// True when device is one of the network forms.
bool IsNetDevice(const std::string& device);

// Connects to the device server, waiting at most timeout_ms. The socket, or an empty one with
// the reason in *error. *telnet is set for the rfc2217 form.
base::UniqueFd ConnectNetDevice(const std::string& device, int timeout_ms, bool* telnet,
                                std::string* error);

}  // namespace dockterm
