#include "serial/modem.h"

#include <sys/ioctl.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "config/log.h"
#include "serial/port_control.h"
#include "serial/find_nocase.h"
#include "ui/requests.h"
#include "ui/window.h"

namespace serial {
namespace {

using std::chrono::milliseconds;

constexpr int kReplyMax = 512;
constexpr int kRingsBeforeCounting = 2;

std::string ReadReply(CommPort& port, const ModemTimings& t) {
  std::vector<uint8_t> buf(kReplyMax + 1);
  int n = comm_read(port, buf.data(), kReplyMax, t.reply_timeout_ms, kNoBlockHint);
  return std::string(buf.begin(), buf.begin() + n);
}

void Send(CommPort& port, const std::string& command) {
  comm_write(port, reinterpret_cast<const uint8_t*>(command.data()),
             static_cast<int>(command.size()));
  modem_trace(command, ModemDirection::kToModem);
}

std::string StepCommand(const std::string& setting, const char* fallback) {
  if (setting.empty()) return fallback ? fallback : "";
  if (setting.back() == '\r') return setting;
  return setting + "\r";
}

// A modem that echoes sends the command back before its result; the echo alone is no answer.
bool RunStep(CommPort& port, const std::string& command, const ModemTimings& t) {
  Send(port, command);
  ui::WaitForStop(milliseconds(t.command_settle_ms));
  for (;;) {
    std::string reply = ReadReply(port, t);
    if (reply.empty()) return false;
    modem_trace(reply, ModemDirection::kFromModem);
    // "0" is the numeric result code for OK.
    if (find_nocase(reply, "OK") == 0 || reply[0] == '0') return true;
    if (find_nocase(reply, command) != 0) return false;
  }
}

// One read on behalf of a status line that is on; true when it brought CONNECT.
bool ReadForConnect(CommPort& port, const ModemTimings& t) {
  std::string reply = ReadReply(port, t);
  if (reply.empty()) return false;
  modem_trace(reply, ModemDirection::kFromModem);
  return find_nocase(reply, "CONNECT") == 0;
}

void SetStatus(const std::string& text) {
  if (ui::Window* w = ui::MainWindow()) w->SetText(ui::kStatusBox, text);
}

}  // namespace

void modem_trace(std::string_view text, ModemDirection direction) {
  std::string shown;
  for (char c : text) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u <= 0x7D) shown.push_back(c);
  }
  if (direction == ModemDirection::kToModem)
    config::LogInfo("TO MODEM =   [%s]", shown.c_str());
  else
    config::LogInfo("FROM MODEM = [%s]", shown.c_str());
}

int modem_init(CommPort& port, const std::string& init1, const std::string& init2,
               const std::string& init3, const ModemTimings& timings) {
  const std::string commands[] = {StepCommand(init1, kModemDefaultInit1),
                                  StepCommand(init2, kModemDefaultInit2),
                                  StepCommand(init3, nullptr)};
  for (const std::string& command : commands) {
    if (command.empty()) return 0;
    if (!RunStep(port, command, timings)) return -1;
  }
  return 0;
}

int modem_wait_call(CommPort& port, const CallNumbering& numbering,
                    const ModemTimings& timings) {
  if (numbering.clear) numbering.clear();
  ui::WaitForStopOrReload(milliseconds(timings.command_settle_ms));
  SetStatus("WAITING FOR CALL");
  int rings = 0;
  int polls = 0;
  for (;;) {
    // No call has begun: a restart asked for (SIGHUP) may end the line here as a stop does.
    if (ui::StopOrReload()) return kModemStopped;
    bool connected = false;
    if (modem_signal(port, kModemRing)) {
      ++rings;
      connected = ReadForConnect(port, timings);
    }
    if (!connected && modem_signal(port, kModemRlsd)) connected = ReadForConnect(port, timings);
    if (connected) break;
    ui::WaitForStopOrReload(milliseconds(timings.poll_pause_ms));
    if (rings >= kRingsBeforeCounting && ++polls >= timings.polls_after_rings)
      return kModemNoConnect;
  }
  if (numbering.take) numbering.take();
  return kModemConnected;
}

int modem_hangup(CommPort& port, const ModemTimings& timings, bool online) {
  const bool stopping = ui::ProcessRequests().stop.load() != 0;
  if (online) {
    // The guard times must hold also when the stop request ends the line, or the modem would
    // take "+++" for data and never hang up. The silence before it is counted from the last
    // byte sent, so a stop found on a quiet line does not wait for it again.
    auto before = milliseconds(timings.escape_guard_before_ms);
    if (stopping) {
      const auto quiet = std::chrono::duration_cast<milliseconds>(
          std::chrono::steady_clock::now() - port.last_write());
      before = quiet >= before ? milliseconds(0) : before - quiet;
    }
    std::this_thread::sleep_for(before);
    Send(port, "+++");
    std::this_thread::sleep_for(milliseconds(timings.escape_guard_after_ms));
  } else {
    // In command mode the pluses are no escape and need no silence around them: on a stop the
    // guard waits end at once.
    ui::WaitForStop(milliseconds(timings.escape_guard_before_ms));
    Send(port, "+++");
    ui::WaitForStop(milliseconds(timings.escape_guard_after_ms));
  }
  Send(port, "ATH0\r");
  modem_trace(ReadReply(port, timings), ModemDirection::kFromModem);
  return 0;
}

int modem_signal(CommPort& port, int bit) {
  if (bit != kModemCts && bit != kModemDsr && bit != kModemRing && bit != kModemRlsd) return 0;
  int lines = 0;
  int status = 0;
  // A transport that is no port has no status lines, like a pseudo-terminal.
  int err = port.control() ? port.control()->ModemStatus(lines) : ENOTTY;
  if (err == 0) {
    if (lines & TIOCM_CTS) status |= kModemCts;
    if (lines & TIOCM_DSR) status |= kModemDsr;
    if (lines & TIOCM_RNG) status |= kModemRing;
    if (lines & TIOCM_CAR) status |= kModemRlsd;
  } else if (err == ENOTTY || err == EINVAL) {
    // A device without status lines (a pseudo-terminal): ring and carrier read as on, so that
    // the wait watches the modem's replies instead.
    status = kModemRing | kModemRlsd;
  }
  // Any other failure (no descriptor, a device gone) leaves every line off.
  return status & bit;
}

}  // namespace serial
