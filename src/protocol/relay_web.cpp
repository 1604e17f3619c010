// The terminal's WEB verb: its fields become one call of the HTTP command client, whose
// result and text become the reply.
#include "base/strprintf.h"
#include "config/log.h"
#include "config/settings.h"
#include "config/startup.h"
#include "http/client.h"
#include "protocol/access_guard.h"
#include "protocol/call.h"
#include "protocol/relay_verb.h"

namespace protocol {
namespace {

constexpr SubCommand kWebTable[] = {
    {"DIR", 3, 1, 1},    {"RECV", 4, 2, 2},   {"ORDER", 5, 3, 2},  {"SEND", 4, 4, 2},
    {"COPY", 4, 5, 0},   {"APPEND", 6, 6, 0}, {"DELETE", 6, 7, 0}, {"LOAD", 4, 8, 0},
};

// What a sub-command moves: RECV fetches a file, ORDER and SEND upload one.
RelayCount::Moves Moves(int code) {
  switch (code) {
    case 2: return RelayCount::Moves::kFetch;
    case 3: case 4: return RelayCount::Moves::kUpload;
    default: return RelayCount::Moves::kNothing;
  }
}

}  // namespace

void HandleWeb(Call& call) {
  Fields& f = call.fields;
  const config::Settings& s = call.settings;
  const int debug_level = config::Startup().debug_level.load();
  if (debug_level == 1)
    config::LogInfo("%s %s %s %s", f[0].c_str(), f[4].c_str(), f[5].c_str(), f[6].c_str());
  if (f[1].empty()) f[1] = s.iphost;
  if (f[2].empty()) f[2] = s.ipport;
  if (f[3].empty()) f[3] = s.ipuser;
  const SubCommand* found = MatchSubCommand(kWebTable, f[4]);
  if (!found) {
    call.reply.Set('1', "INVALID COMMAND");
    return;
  }
  if (found->code == 1) AppendLineListing(&f[5]);
  std::string path = ApplyPathMode(*found, s.workdir, f[5], &f[6]);
  // DIR, RECV, ORDER and SEND have a local file (a listing's default name is "ftpdir"; any
  // other empty one the client refuses itself). A name the access check refuses is answered
  // as a file that cannot be created (a download) or has nothing to send (an upload).
  LocalFile local;
  if (found->code >= http::kListing && found->code <= http::kUploadFile) {
    if (path.empty() && found->code == http::kListing) path = "ftpdir";
    if (!path.empty() && !Permit(call, f[0] + " " + found->keyword, path, &local)) {
      const int failure = found->code <= http::kFetch ? http::kFileOpenFailed : http::kNoFileToSend;
      call.reply.Set('1', base::StrPrintf(found->code <= http::kFetch ? "WEB RETURN: %d" : "ERROR: %d",
                                          failure));
      return;
    }
    path = local.path;
  }
  std::string text;
  RelayCount count(call, metrics::Kind::kHttp, Moves(found->code), path);
  const int result = http::HttpCommand(call.clients.http, debug_level == 2, found->code, f[1],
                                       f[2], f[3], path, &f[6], &text, local.links);
  if (result == 0 && found->code <= http::kFetch) DropFetchedExecBits(call, path, local.links);
  count.Done(result);
  call.reply.Set(result == 0 ? '0' : '1', text);
}

}  // namespace protocol
