// The block transfers themselves come with the XMODEM sender and receiver; until then a
// transfer that the terminal acknowledged is refused with a log line, and the call goes on.
#include "config/log.h"
#include "protocol/xmodem.h"

namespace protocol {

int XmSend(serial::CommPort&, const std::string& path, int) {
  config::LogEventF(config::kSeverityError, -999, "XM: sending %s: transfers not available yet",
                    path.c_str());
  return -999;
}

int XmRecv(serial::CommPort&, const std::string& path, int, long) {
  config::LogEventF(config::kSeverityError, -999,
                    "XM: receiving %s: transfers not available yet", path.c_str());
  return -999;
}

}  // namespace protocol
