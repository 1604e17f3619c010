#pragma once
// The port of a network cradle: the connect (through the options' NetConnector), and the
// port control of the device form. A raw tcp:// port carries bytes only: its settings are
// the device server's own business and it has no modem lines, like a pseudo-terminal.
#include <memory>
#include <string>

#include "config/repeat_throttle.h"
#include "serial/comm.h"
#include "serial/net_device.h"

namespace serial {

// The bound of one connect to a device server.
inline constexpr int kNetConnectMs = 5000;

// Connects to device and puts the port under the line code with framing at baud; nullptr on
// failure, logged as an error line (through repeats when given). A stop request that ended
// the connect is logged nowhere.
CommHandle OpenNetPort(const NetDevice& device, int baud, const Framing& framing,
                       const LineOptions& options, config::RepeatThrottle* repeats);

}  // namespace serial
