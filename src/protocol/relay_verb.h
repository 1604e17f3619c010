#pragma once
// What the relay verbs (FTP, IPCOMM, WEB) share: a sub-command table matched like the verbs
// themselves, and the path modes that put workdir in front of a name.
#include <cstddef>
#include <span>
#include <string>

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

void HandleFtp(Call& call);
void HandleIpcomm(Call& call);
void HandleWeb(Call& call);

}  // namespace protocol
