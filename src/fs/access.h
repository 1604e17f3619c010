#pragma once
// The [access] section of the main INI file: the directory trees that the paths a terminal
// names must stay inside (roots=), and the verbs it may not use at all (disable=). Without
// the section nothing is limited. The policy is read with the other settings at each start
// and restart; the checks below run on every command, so they only compare texts and walk
// the one path asked about.
#include <string>
#include <string_view>
#include <vector>

namespace fs {

struct AccessPolicy {
  // Set when roots= names at least one entry: only paths inside roots pass then. An entry
  // that cannot be used is left out, so a list of none of them lets no path pass.
  bool confined = false;
  std::vector<std::string> roots;     // resolved on disk, no trailing "/" (but "/" itself)
  std::vector<std::string> disabled;  // verb names in upper case
  bool all_disabled = false;          // disable= could not be read whole: every verb is
};

// Whether the section limits anything (roots or disabled verbs). While it does, every file a
// terminal's command writes loses its execute bits (ExecBits::kDrop, fileio.h).
inline bool AccessInForce(const AccessPolicy& policy) {
  return policy.confined || policy.all_disabled || !policy.disabled.empty();
}

// The policy of the two values as the INI file holds them. roots_text: entries separated by
// ";", each read as a directory setting (Windows form allowed, see DirSetting) and resolved
// on disk (a root that is a link stands for where it points). disable_text: verb names
// separated by ",". Blanks around entries and empty entries are ignored. Every entry left
// out gets a line in *problems, in order; so does a root that does not exist (yet). The
// caller writes them to the log (config::MakeAccessPolicy).
AccessPolicy MakeAccessPolicy(std::string_view roots_text, std::string_view disable_text,
                              std::vector<std::string>* problems);

// Whether the terminal may use path: always when the policy is not confined, else when path
// resolves (see ResolveOnDisk, or ResolveEntry with entry set) inside one of the roots;
// *resolved gets the path to use then (a trailing "/" of path stays, so that the kernel still
// asks for a directory). A path whose end does not exist yet passes when its existing part
// is inside a root.
bool PathAllowed(const AccessPolicy& policy, std::string_view path, std::string* resolved,
                 bool entry = false);

// The error line of a refused path: "ACCESS DENIED: <verb> <path>", followed by
// " -> <where it leads>" when that differs from the path (entry: as for PathAllowed). The
// log gets it through config::LogAccessDenied.
std::string AccessDeniedText(std::string_view verb, const std::string& path, bool entry = false);

// Whether a packet's verb, which the command table would hand to the command named keyword,
// is disabled: it begins with a disabled name (DELETE covers DELETED), or a disabled name is
// that command's keyword (GETCALLNO covers GETCALLNX). Letter case is ignored.
bool VerbDisabled(const AccessPolicy& policy, std::string_view verb, std::string_view keyword);

// "roots" or "verbs" as one line for the log: the entries joined by ";" or ",".
std::string RootsText(const AccessPolicy& policy);
std::string DisabledText(const AccessPolicy& policy);

}  // namespace fs
