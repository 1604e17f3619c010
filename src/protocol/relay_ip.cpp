// The terminal's IPCOMM verb: its sub-command and fields become a relay request for the line's
// IP relay, whose result and text become the reply.
#include "base/strprintf.h"
#include "config/settings.h"
#include "ipserver/client.h"
#include "ipserver/relay.h"
#include "ipserver/request.h"
#include "net/ftp_relay.h"
#include "protocol/call.h"
#include "protocol/relay_verb.h"

namespace protocol {
namespace {

constexpr SubCommand kIpTable[] = {
    {"OPEN", 4, 1, 0},     {"CLOSE", 5, 2, 0},   {"DIR", 3, 3, 1},     {"SEND", 4, 4, 2},
    {"FSEND", 5, 44, 2},   {"CSEND", 5, 40, 2},  {"DBSEND", 6, 400, 2}, {"FCSEND", 6, 41, 2},
    {"RECV", 4, 5, 2},     {"CWD", 3, 6, 0},     {"COPY", 4, 9, 0},    {"APPEND", 6, 10, 0},
    {"DELETE", 6, 13, 0},  {"LOAD", 4, 14, 0},
};

// The sub-commands with a local file, and what each answers when that file cannot be opened
// (or created): the answer to a name the access check refuses.
const char* LocalFailure(int code, int* result) {
  switch (code) {
    case 3: return *result = ipserver::kFileRecvFailed, "IP DIR FAILED:%d";
    case 5: return *result = ipserver::kFileRecvFailed, "IP RECV FAILED:%d";
    case 4: case 40: case 41: case 44: case 400:
      return *result = ipserver::kFileSendNothing, "IP SEND FAILED:%d";
    default: return nullptr;
  }
}

// What a sub-command moves: RECV fetches a file, the five sends upload one.
RelayCount::Moves Moves(int code) {
  switch (code) {
    case 5: return RelayCount::Moves::kFetch;
    case 4: case 40: case 41: case 44: case 400: return RelayCount::Moves::kUpload;
    default: return RelayCount::Moves::kNothing;
  }
}

}  // namespace

void HandleIpcomm(Call& call) {
  Fields& f = call.fields;
  const config::Settings& s = call.settings;
  const SubCommand* found = MatchSubCommand(kIpTable, f[1]);
  if (!found) {
    call.reply.Set('1', "INVALID COMMAND");
    return;
  }
  if (found->code == 1) {
    if (f[2].empty()) f[2] = s.iphost;
    if (f[3].empty()) f[3] = s.ipport;
    if (f[4].empty()) f[4] = s.ipuser;
  }
  if (found->code == 3) AppendLineListing(&f[2]);
  const std::string path = ApplyPathMode(*found, s.workdir, f[2], &f[3]);

  // Without a name, nothing follows the code: the other fields stay empty.
  ipserver::IpRequest request = f[2].empty()
                                    ? ipserver::MakeIpRequest(found->code, "", "", "")
                                    : ipserver::MakeIpRequest(found->code, path, f[3], f[4]);

  int failure = 0;
  fs::Links links = fs::Links::kFollow;
  // An empty local name the relay refuses itself, touching no file.
  if (const char* refused = LocalFailure(found->code, &failure);
      refused && !request.local.empty()) {
    if (!PermitRelayLocal(call, f[0] + " " + found->keyword, &request.local, "", &links)) {
      call.reply.Set('1', base::StrPrintf(refused, failure));
      return;
    }
    request.given[1] = request.local;  // the verbose log names the path the relay uses
  }

  std::string text;
  // An IP relay command forgets the cipher value the FTP relay keeps for its next log-in.
  call.clients.ftp.ForgetCipher();
  const std::string local = request.local;
  RelayCount count(call, metrics::Kind::kIpServer, Moves(found->code), local);
  const int result = call.clients.ip.Execute(std::move(request), &text, links,
                                             call.clients.relay_verbose);
  if (result == 0 && (found->code == 3 || found->code == 5)) DropFetchedExecBits(call, local, links);
  count.Done(result);
  call.reply.Set(result == 0 ? '0' : '1', text);
}

}  // namespace protocol
