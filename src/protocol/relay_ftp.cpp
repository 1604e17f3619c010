// The terminal's FTP verb: its sub-command and fields become a relay command for the FTP
// relay, whose result and text become the reply.
#include <cstdlib>
#include <cstring>

#include "base/strprintf.h"
#include "config/log.h"
#include "config/settings.h"
#include "config/startup.h"
#include "net/ftp_client.h"
#include "net/ftp_relay.h"
#include "protocol/commands.h"
#include "protocol/handlers.h"
#include "protocol/relays.h"

namespace protocol {
namespace {

struct SubCommand {
  const char* keyword;
  size_t compared;
  int code;
  int path_mode;  // 0 unchanged, 1 workdir in front, 2 as 1 with the second name defaulted
};

// In table order; a later match replaces an earlier one (COPYDEL also begins with COPY).
constexpr SubCommand kFtpTable[] = {
    {"OPEN", 4, 1, 0},   {"CLOSE", 5, 2, 0},   {"DIR", 3, 3, 1},    {"SEND", 4, 4, 2},
    {"FSEND", 5, 44, 2}, {"RECV", 4, 5, 2},    {"CWD", 3, 6, 0},    {"CIPHER", 6, 7, 0},
    {"DBIN", 4, 8, 1},   {"COPY", 4, 9, 0},    {"APPEND", 6, 10, 0}, {"COPYDEL", 7, 11, 0},
    {"APPDEL", 6, 12, 0},
};

void HandleFtp(Call& call) {
  Fields& f = call.fields;
  const config::Settings& s = call.settings;
  net::FtpSetVerbose(config::Startup().debug_level.load());

  const SubCommand* found = nullptr;
  for (const SubCommand& sub : kFtpTable)
    if (f[1].size() >= sub.compared && std::strncmp(f[1].c_str(), sub.keyword, sub.compared) == 0)
      found = &sub;
  if (!found) {
    call.reply.Set('1', "INVALID COMMAND");
    return;
  }
  int passive = s.passive;
  if (found->code == 1 && !f[5].empty()) passive = std::atoi(f[5].c_str());
  if (found->code == 3) {
    const int line = config::Startup().line_number;
    if (line != 0) f[2] += base::StrPrintf("ZDIR%d", line);
  }
  if (found->path_mode == 2 && f[3].empty()) f[3] = f[2];
  const std::string path = found->path_mode == 0 ? f[2] : s.workdir + f[2];

  std::string command = std::to_string(found->code);
  if (!f[2].empty()) {
    command += "," + path;
    if (!f[3].empty()) {
      command += "," + f[3];
      if (!f[4].empty()) command += "," + f[4];
    }
  }
  if (found->code == 1 && !f[6].empty()) net::FtpSetControlPort(std::atoi(f[6].c_str()));

  std::string text;
  int result = net::FtpCommand(passive, command, &text);
  // A successful OPEN goes on to the configured server directory; when that fails the
  // connection is closed again and the terminal hears of the close.
  if (result == 0 && found->code == 1 && !s.ftpdir.empty()) {
    result = net::FtpCommand(passive, "6," + s.ftpdir, &text);
    if (result != 0) (void)net::FtpCommand(passive, "2", &text);
  }
  call.reply.Set(result == 0 ? '0' : '1', text);
}

}  // namespace

const CommandTable& RelayCommands() {
  static const CommandTable table = {{"FTP", 3, HandleFtp}};
  return table;
}

}  // namespace protocol
