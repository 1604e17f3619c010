/*
 * Appends to one string from top to bottom, so statement order is the order of the lines shown.
 * The values come from the arguments, except the port map and, on a burst line without a modem,
 * the burst settings, which are loaded on each call.
 */
#include "shell/info_text.h"

#include "base/strprintf.h"
#include "burst/burst.h"
#include "config/log.h"
#include "config/port_map.h"
#include "serial/comm.h"

namespace shell {

std::string InfoText(const config::Settings& s, const std::string& home, int debug_level,
                     int log_mode, const std::string& log_path) {
  using base::StrPrintf;
  std::string t;
  t += "Comport = " + serial::PortShown(s.commport, config::ReadPortMap(s.inipath)) + "\r\n";
  t += StrPrintf("Baud    = %d\r\n", s.baudrate);
  t += StrPrintf("Interchardelay = %d\r\n", s.interchardelay);
  // With a modem, s.connect is not looked at, so neither it nor the burst resend state is shown.
  if (s.modemline == 1) {
    t += "Connect  = Modem\r\n";
    // Numbers follow position, not a running count: with init2 empty, Str1 and Str3 appear.
    const std::string* inits[] = {&s.init1, &s.init2, &s.init3};
    for (int i = 0; i < 3; ++i)
      if (!inits[i]->empty()) t += StrPrintf("Modem Init Str%d = %s\r\n", i + 1, inits[i]->c_str());
  } else {
    // Any other connect value is shown as Direct.
    t += s.connect == config::kConnectBurst ? "Connect  = BURST\r\n"
         : s.connect == config::kConnectUsb ? "Connect  = USB VCOM\r\n"
         : s.connect == config::kConnectIrda ? "Connect  = IRDA\r\n"
                                             : "Connect  = Direct\r\n";
    // burst.ini lies in the working directory, the home directory when none is set.
    if (s.connect == config::kConnectBurst &&
        burst::LoadBurstSettings(s.workdir.empty() ? home : s.workdir, s.inipath).resend)
      t += "Burst Resend = ON\r\n";
  }
  if (s.altreadport) t += "Alternate Read = ON\r\n";
  if (s.smallblock) t += "Small Block = ON\r\n";
  // TLS, like the other switches, is shown where it is on; with it, what certificates are
  // checked against.
  if (s.ftptls) t += "FTP TLS = ON\r\n";
  if (s.webtls) t += "WEB TLS = ON\r\n";
  if (s.iptls) t += "IP TLS = ON\r\n";
  if (s.ftptls || s.webtls || s.iptls) {
    t += "TLS Check = ";
    // The pin comes first: with both a pin and a CA file set, only the pin is shown.
    t += !s.tlspin.empty() ? "Pin " + s.tlspin
         : !s.tlscafile.empty() ? "CA File " + s.tlscafile
                                : std::string("System Store");
    t += "\r\n";
  }
  // Only level 2 counts as ON; level 1 shows OFF.
  t += debug_level == 2 ? "Debug = ON\r\n" : "Debug = OFF\r\n";
  t += "Path = " + home + "\r\n";
  t += "Config File = " + s.inipath + "\r\n";
  t += "Working Dir = " + s.workdir + "\r\n";
  if (!s.databindir.empty()) t += "Databin Dir = " + s.databindir + "\r\n";
  if (!s.landir.empty()) t += "Lan Dir = " + s.landir + "\r\n";
  if (log_mode != 0) {
    // Without the parentheses the path would be added in create mode only, since + binds tighter
    // than ?:.
    t += (log_mode == 1 ? "Append LogFile = " : "Create LogFile = ") + log_path + "\r\n";
    t += "Log Arcive = " + config::ArchivePath(log_path) + "\r\n";
  }
  return t;
}

}  // namespace shell
