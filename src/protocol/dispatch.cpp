#include <cstring>

#include "config/settings.h"
#include "fs/access.h"
#include "protocol/call.h"
#include "protocol/commands.h"
#include "protocol/handlers.h"
#include "protocol/relays.h"

namespace protocol {

CommandTable& CommandTable::Add(const CommandTable& group) {
  commands_.insert(commands_.end(), group.commands_.begin(), group.commands_.end());
  return *this;
}

// A command disabled in [access] is passed over as if it were not in the table, so its verb
// gets the answer and the log line of an unknown verb and nothing else.
bool CommandTable::Dispatch(Call& call) const {
  const char* counted = nullptr;  // the first command that answered, for the metrics
  const std::string& verb = call.fields[0];
  const fs::AccessPolicy& access = call.settings.access;
  for (const Command& c : commands_) {
    if (verb.size() >= c.compared && std::strncmp(verb.c_str(), c.keyword, c.compared) == 0) {
      if (fs::VerbDisabled(access, verb, c.keyword)) continue;
      if (!counted) counted = c.keyword;
      c.handler(call);
    }
  }
  call.clients.metrics.CountCommand(counted);
  return counted != nullptr;
}

const CommandTable& LocalCommands() {
  static const CommandTable table = {
      {"LINEBID", 7, HandleLineBid},   {"LINESTOP", 8, HandleLineStop},
      {"VERSION", 7, HandleVersion},   {"GETCALLNO", 8, HandleGetCallNo},
      {"CWD", 3, HandleCwd},           {"DATETIME", 8, HandleDateTime},
      {"SEND", 4, HandleSend},         {"RECV", 4, HandleRecv},
      {"DBIN", 4, HandleDbin},         {"CBIN", 4, HandleCbin},
      {"DELBIN", 6, HandleDelbin},     {"DIR", 3, HandleDir},
      {"COPY", 4, HandleCopy},         {"APPEND", 6, HandleAppend},
      {"DELETE", 6, HandleDelete},     {"LOAD", 4, HandleLoad},
      {"SYSTEM", 6, HandleSystem},     {"EXEC", 4, HandleExec},
      {"STAT", 4, HandleStat},
  };
  return table;
}

const CommandTable& LineCommands() {
  // The relays' verbs (FTP, IPCOMM, WEB) come after the local commands.
  static const CommandTable table = CommandTable().Add(LocalCommands()).Add(RelayCommands());
  return table;
}

bool Dispatch(Call& call) { return call.commands.Dispatch(call); }

}  // namespace protocol
