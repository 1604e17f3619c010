#include "protocol/relay_verb.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <cstring>

#include "base/strprintf.h"
#include "base/unique_fd.h"
#include "config/log.h"
#include "config/settings.h"
#include "config/startup.h"
#include "fs/access.h"
#include "fs/filecopy.h"
#include "net/ftp_relay.h"
#include "protocol/access_guard.h"
#include "protocol/call.h"
#include "protocol/relays.h"

namespace protocol {

// Only the first compared characters count: "OPENX" is taken as OPEN, while "OPE" is too short to
// match.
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

bool PermitRelayLocal(const Call& call, const std::string& verb, std::string* local,
                      const char* local_default, fs::Links* links) {
  *links = fs::Links::kFollow;
  if (!call.settings.access.confined) return true;  // the request goes as it always went
  const std::string name = local->empty() ? std::string(local_default) : *local;
  if (name.empty()) return true;
  LocalFile file;
  if (!Permit(call, verb, name, &file)) return false;
  *links = file.links;
  // The request carries the resolved path as it is: a long one, or one with a ",", needs no
  // field of a command string.
  *local = file.path;
  return true;
}

void DropFetchedExecBits(const Call& call, const std::string& path, fs::Links links) {
  if (path.empty() || !fs::AccessInForce(call.settings.access)) return;
  // O_NONBLOCK: whatever took the name meanwhile, a FIFO cannot hold the open.
  base::UniqueFd fd = fs::OpenFile(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, links);
  struct stat st;
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  if (int refused = fs::DropExecBits(fd.get(), st); refused != 0)
    config::LogError("CHMOD FAILED [%d] [%s]", refused, path.c_str());
}

RelayCount::RelayCount(Call& call, metrics::Kind kind, Moves moves, const std::string& local)
    : record_(call.clients.metrics), kind_(kind), moves_(moves), local_(local) {
  if (moves_ == Moves::kUpload) upload_size_ = fs::FileSize(local_);
}

void RelayCount::Done(int result) {
  if (result != 0) record_.CountRelayFailure(kind_);
  if (moves_ == Moves::kNothing) return;
  if (result != 0) {
    record_.CountFailedTransfer(kind_);
    return;
  }
  const bool fetch = moves_ == Moves::kFetch;
  const long size = fetch ? fs::FileSize(local_) : upload_size_;
  record_.CountFile(kind_, fetch ? metrics::Way::kIn : metrics::Way::kOut, size < 0 ? 0 : size);
}

const CommandTable& RelayCommands() {
  static const CommandTable table = {{"FTP", 3, HandleFtp}, {"IPCOMM", 6, HandleIpcomm},
                                         {"WEB", 3, HandleWeb}};
  return table;
}

}  // namespace protocol
