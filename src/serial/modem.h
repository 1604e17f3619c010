#pragma once
// A Hayes-compatible modem on a direct line: initialise it with AT commands, wait until it
// reports a caller's CONNECT, hang up after the call, read its status lines, and log every
// command and reply. Between a successful wait and the hang-up the port carries the terminal
// protocol like any direct line. Everything here runs on the line thread that owns the port.
#include <functional>
#include <string>
#include <string_view>

#include "serial/comm.h"

namespace serial {

// Modem status lines, as modem_signal takes and returns them.
inline constexpr int kModemCts = 0x10;
inline constexpr int kModemDsr = 0x20;
inline constexpr int kModemRing = 0x40;
inline constexpr int kModemRlsd = 0x80;  // carrier detect

// modem_wait_call results.
inline constexpr int kModemConnected = 0;
inline constexpr int kModemStopped = 27;    // the stop request (or a restart, SIGHUP) was set
inline constexpr int kModemNoConnect = -1;  // it rang, but no CONNECT followed in time

// The commands sent when a setting is empty; the third step has none and is left out.
inline constexpr const char* kModemDefaultInit1 = "AT&F\r";          // factory profile
inline constexpr const char* kModemDefaultInit2 = "ATE0V1X4S0=2\r";  // answer on ring two

enum class ModemDirection { kToModem, kFromModem };

// The modem's times. Every wait but the escape guards of a connected modem ends at once on the
// stop request; a reply wait ends once the line has been quiet for the inter-character delay
// after it (io/wake.h).
struct ModemTimings {
  int reply_timeout_ms = 10000;
  int command_settle_ms = 1000;  // the modem's time to act on a command
  int poll_pause_ms = 250;
  int polls_after_rings = 120;  // at least 30 s for the modem to connect after ring two
  // Hayes escape: a silence, "+++", a silence; the modem then takes commands again.
  int escape_guard_before_ms = 500;
  int escape_guard_after_ms = 1500;
};

// The call numbering lives above the serial layer; the line thread hands it in.
struct CallNumbering {
  std::function<void()> clear;  // no current call number while waiting
  std::function<void()> take;   // a caller connected: assign the next number
};

// Sends the three commands (settings init1, init2, init3; empty ones take the defaults) and
// checks each reply; 0 when the modem accepted every command, -1 otherwise.
int modem_init(CommPort& port, const std::string& init1, const std::string& init2,
               const std::string& init3, const ModemTimings& timings = {});
// Watches the ring and carrier lines and the modem's replies until it reports CONNECT:
// kModemConnected (numbering.take has run), kModemStopped or kModemNoConnect.
int modem_wait_call(CommPort& port, const CallNumbering& numbering,
                    const ModemTimings& timings = {});
// Escape to command mode with its guard times and hang up. Always 0; the reply is only logged.
// online is false when the modem never reported CONNECT (the line ends while it waits for a
// call): the guards then end at once on the stop request, as nothing is to be escaped from.
int modem_hangup(CommPort& port, const ModemTimings& timings = {}, bool online = true);
// bit when that status line is on, 0 when it is off or bit is not one of the four lines.
int modem_signal(CommPort& port, int bit);
// Logs one trace line with the printable characters of text.
void modem_trace(std::string_view text, ModemDirection direction);

}  // namespace serial
