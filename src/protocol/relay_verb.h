#pragma once
// What the relay verbs (FTP, IPCOMM, WEB) share: a sub-command table matched like the verbs
// themselves, and the path modes that put workdir in front of a name.
#include <cstddef>
#include <span>
#include <string>

#include "fs/fileio.h"
#include "metrics/line_record.h"

namespace protocol {

struct Call;

struct SubCommand {
  const char* keyword;
  size_t compared;
  int code;
  int path_mode;  // 0 unchanged, 1 workdir in front, 2 as 1 with the second name defaulted
};

// Every entry is tested in table order and a later match replaces an earlier one (COPYDEL also
// begins with COPY). nullptr when none matches.
const SubCommand* MatchSubCommand(std::span<const SubCommand> table, const std::string& field);

// The name as the relay gets it: in mode 2 an empty second name first becomes the name as the
// terminal sent it; in modes 1 and 2 workdir goes in front.
std::string ApplyPathMode(const SubCommand& sub, const std::string& workdir,
                          const std::string& name, std::string* second);

// On a numbered line, "ZDIR" and the line number are appended to a listing's name.
void AppendLineListing(std::string* name);

// The [access] check on the local file of a relay request. local_default: the name the relay
// uses when *local is empty (empty: the relay refuses an empty name itself and touches no
// file, so there is nothing to check). True when the relay may go on; *local is then the path
// the check resolved (unchanged without the section) and *links how links on it are treated.
// False, with the refusal logged, when the path leads out of the roots.
bool PermitRelayLocal(const Call& call, const std::string& verb, std::string* local,
                      const char* local_default, fs::Links* links);

// Under an [access] section in force, the local file that a relay fetched for the terminal
// (a download or a listing, written by the relay at path) loses its execute bits, as every
// other file a terminal's command writes does: the relays keep the mode of a file they
// replace, and a fetch over a program must not let EXEC run what came from the server.
// Nothing happens without the section, for a path that is no regular file, or when the fetch
// failed (an earlier file is then kept as it was).
void DropFetchedExecBits(const Call& call, const std::string& path, fs::Links links);

// One relay request in the line's metrics: made before the request runs, told its result
// after. A request that moves a file (direction kIn for a fetch, kOut for an upload) counts
// the file with the size of its local copy, or a failed transfer; every failed request is a
// relay failure. An upload's size is taken before it runs, since some sub-commands delete
// the local file once it is sent.
class RelayCount {
 public:
  enum class Moves { kNothing, kFetch, kUpload };
  RelayCount(Call& call, metrics::Kind kind, Moves moves, const std::string& local);
  void Done(int result);

 private:
  metrics::LineRecord& record_;
  const metrics::Kind kind_;
  const Moves moves_;
  const std::string local_;
  long upload_size_ = 0;
};

void HandleFtp(Call& call);
void HandleIpcomm(Call& call);
void HandleWeb(Call& call);

}  // namespace protocol
