// The infrared cradle keeps a serial speed of its own. The PC finds it by sending 0x0F at a
// fixed list of rates until the cradle echoes it, then tells the cradle the rate to switch
// to: 0x07, a rate digit, "Q". The pauses give the cradle time to follow.
#include <sys/ioctl.h>
#include <termios.h>

#include <chrono>
#include <thread>

#include "config/log.h"
#include "config/startup.h"
#include "serial/comm.h"
#include "serial/port_control.h"
#include "serial/port_device.h"
#include "ui/requests.h"

namespace serial {
namespace {

constexpr int kHuntRefused = -10;
constexpr int kCradleNotFound = -12;

constexpr uint8_t kProbe = 0x0F;
constexpr uint8_t kSetRate = 0x07;
constexpr uint8_t kCommit = 'Q';

struct HuntStep {
  int rate;
  int pause_ms;
};
constexpr HuntStep kHunt[] = {{57600, 100}, {115200, 100}, {38400, 100}, {19200, 100}, {9600, 200}};

// The digit that selects a rate on the cradle, or 0 for a rate it has no digit for.
uint8_t RateDigit(int baud) {
  switch (baud) {
    case 9600: return '2';
    case 19200: return '3';
    case 38400: return '4';
    case 57600: return '5';
    case 115200: return '6';
    default: return 0;
  }
}

void Pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The hunt's pauses end on the stop request, which ends the hunt: a line that is stopping has
// no use for the cradle's rate, and a hunt through every rate would hold the stop seconds.
bool HuntPause(int ms) { return !ui::WaitForStop(std::chrono::milliseconds(ms)); }

void Send(CommPort& line, uint8_t byte) { comm_write(line, &byte, 1); }


}  // namespace

int ir_cradle_set_baud(int port, int baud, const LineOptions& options) {
  const Framing plain;
  CommHandle line = OpenPortAt(PortDevicePath(port, options), 38400, plain, options);
  if (!line) return ui::ProcessRequests().stop.load() ? kIrStopped : kOpenFailed;
  PortControl& control = *line->control();
  if (!HuntPause(200)) return kIrStopped;

  const HuntStep* found = nullptr;
  for (const HuntStep& step : kHunt) {
    // RTS stays low for the rest of the handshake. The handle closes the port on return.
    if (control.SetModemLines(TIOCM_RTS, false) != 0 || control.SetLine(step.rate, plain) != 0)
      return kHuntRefused;
    if (!HuntPause(step.pause_ms)) return kIrStopped;
    Send(*line, kProbe);
    if (!HuntPause(step.pause_ms)) return kIrStopped;
    uint8_t reply[2];
    comm_read(*line, reply, 1, 1000, kNoBlockHint);
    if (reply[0] == kProbe) {
      found = &step;
      break;
    }
    if (ui::ProcessRequests().stop.load()) return kIrStopped;
  }
  if (!found) {
    comm_close(line);
    config::LogError("IR Cradle Not Found");
    return kCradleNotFound;
  }

  config::LogVerbose("Get Baud [%ld]", long{found->rate});
  const int t = found->pause_ms;
  Pause(t);
  Send(*line, kSetRate);
  Pause(t);
  if (uint8_t digit = RateDigit(baud)) Send(*line, digit);
  Pause(t);
  Send(*line, kCommit);
  Pause(300);
  config::LogVerbose("Set Baud [%ld]", long{baud});
  comm_close(line);
  return 0;
}

}  // namespace serial
