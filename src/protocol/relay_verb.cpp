#include "protocol/relay_verb.h"

#include <cstring>

#include "base/strprintf.h"
#include "config/startup.h"
#include "protocol/relays.h"

namespace protocol {

const SubCommand* MatchSubCommand(std::span<const SubCommand> table, const std::string& field) {
  const SubCommand* found = nullptr;
  for (const SubCommand& sub : table)
    if (field.size() >= sub.compared && std::strncmp(field.c_str(), sub.keyword, sub.compared) == 0)
      found = &sub;
  return found;
}

std::string ApplyPathMode(const SubCommand& sub, const std::string& workdir,
                          const std::string& name, std::string* second) {
  if (sub.path_mode == 2 && second->empty()) *second = name;
  return sub.path_mode == 0 ? name : workdir + name;
}

void AppendLineListing(std::string* name) {
  const int line = config::Startup().line_number;
  if (line != 0) *name += base::StrPrintf("ZDIR%d", line);
}

const CommandTable& RelayCommands() {
  static const CommandTable table = {{"FTP", 3, HandleFtp}, {"IPCOMM", 6, HandleIpcomm},
                                         {"WEB", 3, HandleWeb}};
  return table;
}

}  // namespace protocol
