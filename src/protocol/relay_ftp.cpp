// The terminal's FTP verb: its sub-command and fields become a relay command for the FTP
// relay, whose result and text become the reply.
#include <cstdlib>

#include "base/strprintf.h"
#include "config/log.h"
#include "config/settings.h"
#include "config/startup.h"
#include "net/ftp_relay.h"
#include "protocol/call.h"
#include "protocol/commands.h"
#include "protocol/handlers.h"
#include "protocol/relay_verb.h"

namespace protocol {
namespace {

constexpr SubCommand kFtpTable[] = {
    {"OPEN", 4, 1, 0},   {"CLOSE", 5, 2, 0},   {"DIR", 3, 3, 1},    {"SEND", 4, 4, 2},
    {"FSEND", 5, 44, 2}, {"RECV", 4, 5, 2},    {"CWD", 3, 6, 0},    {"CIPHER", 6, 7, 0},
    {"DBIN", 4, 8, 1},   {"COPY", 4, 9, 0},    {"APPEND", 6, 10, 0}, {"COPYDEL", 7, 11, 0},
    {"APPDEL", 6, 12, 0},
};

// The sub-commands with a local file, and what each answers when that file cannot be opened
// (or created): the answer to a name the access check refuses.
const char* LocalFailure(int code, int* result) {
  switch (code) {
    case 3: return *result = net::kFtpCreateFailed, "FTP DIR FAILED:%d";
    case 5: return *result = net::kFtpCreateFailed, "FTP RECV FAILED:%d";
    case 4: case 44: return *result = net::kFtpNoFileToSend, "FTP SEND FAILED:%d";
    case 8: return *result = net::kFtpNoFileToSend, "FTP DBIN FAILED:%d";
    default: return nullptr;
  }
}

// What a sub-command moves: RECV fetches a file, SEND, FSEND and DBIN upload one.
RelayCount::Moves Moves(int code) {
  switch (code) {
    case 5: return RelayCount::Moves::kFetch;
    case 4: case 44: case 8: return RelayCount::Moves::kUpload;
    default: return RelayCount::Moves::kNothing;
  }
}

}  // namespace

void HandleFtp(Call& call) {
  Fields& f = call.fields;
  const config::Settings& s = call.settings;
  net::FtpRelay& relay = call.clients.ftp;
  relay.session().SetVerbose(config::Startup().debug_level.load());
  call.clients.relay_verbose = config::Startup().debug_level.load() == 2;

  const SubCommand* found = MatchSubCommand(kFtpTable, f[1]);
  if (!found) {
    call.reply.Set('1', "INVALID COMMAND");
    return;
  }
  int passive = s.passive;
  if (found->code == 1 && !f[5].empty()) passive = std::atoi(f[5].c_str());
  if (found->code == 3) AppendLineListing(&f[2]);
  const std::string path = ApplyPathMode(*found, s.workdir, f[2], &f[3]);

  // The fields as the relay takes them: a field follows only the fields before it.
  const bool named = !f[2].empty();
  net::FtpRequest request = net::MakeFtpRequest(found->code, named ? path : "",
                                                named ? f[3] : "", named && !f[3].empty() ? f[4] : "");
  int failure = 0;
  fs::Links links = fs::Links::kFollow;
  if (const char* refused = LocalFailure(found->code, &failure); refused) {
    const bool listing = request.op == net::FtpOp::kDir;
    if (!PermitRelayLocal(call, f[0] + " " + found->keyword, &request.local,
                          listing ? "ftpdir" : "", &links)) {
      call.reply.Set('1', base::StrPrintf(refused, failure));
      return;
    }
    request.given[1] = request.local;  // the verbose log names the path the relay uses
  }
  if (found->code == 1 && !f[6].empty()) relay.session().SetControlPort(std::atoi(f[6].c_str()));

  std::string text;
  RelayCount count(call, metrics::Kind::kFtp, Moves(found->code), request.local);
  int result = relay.Execute(passive, request, &text, links);
  if (result == 0 && (request.op == net::FtpOp::kDir || request.op == net::FtpOp::kRecv))
    DropFetchedExecBits(call, request.local.empty() ? "ftpdir" : request.local, links);
  // A successful OPEN goes on to the configured server directory; when that fails the
  // connection is closed again and the terminal hears of the close.
  if (result == 0 && found->code == 1 && !s.ftpdir.empty()) {
    result = relay.Execute(passive, net::MakeFtpRequest(6, s.ftpdir, "", ""), &text);
    if (result != 0) (void)relay.Execute(passive, net::MakeFtpRequest(2, "", "", ""), &text);
  }
  count.Done(result);
  call.reply.Set(result == 0 ? '0' : '1', text);
}

}  // namespace protocol
