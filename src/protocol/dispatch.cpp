#include <cstring>

#include "protocol/handlers.h"

namespace protocol {
namespace {

struct Entry {
  const char* keyword;
  size_t compared;
  void (*handler)(Call&);
};

// In the order the handlers test field 0. A verb matches when it begins with the keyword's
// first `compared` characters, so GETCALLNX is GETCALLNO.
constexpr Entry kTable[] = {
    {"LINEBID", 7, HandleLineBid},   {"LINESTOP", 8, HandleLineStop},
    {"VERSION", 7, HandleVersion},   {"GETCALLNO", 8, HandleGetCallNo},
    {"CWD", 3, HandleCwd},           {"DATETIME", 8, HandleDateTime},
    {"SEND", 4, HandleSend},         {"RECV", 4, HandleRecv},
    {"DBIN", 4, HandleDbin},         {"CBIN", 4, HandleCbin},
    {"DELBIN", 6, HandleDelbin},     {"DIR", 3, HandleDir},
    {"COPY", 4, HandleCopy},         {"APPEND", 6, HandleAppend},
    {"DELETE", 6, HandleDelete},
    {"LOAD", 4, HandleLoad},         {"SYSTEM", 6, HandleSystem},
    {"EXEC", 4, HandleExec},         {"STAT", 4, HandleStat},
};

}  // namespace

bool Dispatch(Call& call) {
  bool matched = false;
  const std::string& verb = call.fields[0];
  for (const Entry& e : kTable) {
    if (verb.size() >= e.compared && std::strncmp(verb.c_str(), e.keyword, e.compared) == 0) {
      e.handler(call);
      matched = true;
    }
  }
  return matched;
}

}  // namespace protocol
