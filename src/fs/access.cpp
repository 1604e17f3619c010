/*
 * Turns the two access settings into a policy and answers the questions put to it for each
 * command. MakeAccessPolicy splits the texts and resolves each root on disk once; PathAllowed
 * resolves the asked path in the same way, so both sides of the comparison are real locations and
 * a link cannot lead out of a root unnoticed. Verbs are matched by name only, without touching the
 * disk. Settings that cannot be used are reported as text lines, not as a failure.
 */
#include "fs/access.h"

#include <sys/stat.h>

#include "base/nocase.h"
#include "base/strprintf.h"
#include "fs/fsname.h"
#include "fs/real_path.h"

namespace fs {
namespace {

// The entries of a list, blanks around each removed, empty ones dropped.
std::vector<std::string> Entries(std::string_view text, char separator) {
  std::vector<std::string> out;
  size_t pos = 0;
  // The test includes pos == size, where substr still gives an empty piece: "a;" yields "a", then
  // an empty entry that is dropped, and pos = 3 ends the loop.
  while (pos <= text.size()) {
    size_t end = text.find(separator, pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view entry = text.substr(pos, end - pos);
    while (!entry.empty() && (entry.front() == ' ' || entry.front() == '\t')) entry.remove_prefix(1);
    while (!entry.empty() && (entry.back() == ' ' || entry.back() == '\t')) entry.remove_suffix(1);
    if (!entry.empty()) out.emplace_back(entry);
    pos = end + 1;
  }
  return out;
}

std::string Upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

std::string Joined(const std::vector<std::string>& entries, char separator) {
  std::string out;
  for (const std::string& e : entries) {
    if (!out.empty()) out += separator;
    out += e;
  }
  return out;
}

}  // namespace

AccessPolicy MakeAccessPolicy(std::string_view roots_text, std::string_view disable_text,
                              std::vector<std::string>* problems) {
  AccessPolicy policy;
  for (const std::string& entry : Entries(roots_text, ';')) {
    // Set before the entry is resolved, since the rounds that leave an entry out skip the rest of
    // the body; an unusable root must still confine.
    policy.confined = true;
    std::string root;
    const int rc = ResolveOnDisk(DirSetting(entry), &root);
    struct stat st;
    if (rc == kPathUnresolved) {
      problems->push_back(
          base::StrPrintf("[access] root cannot be resolved, left out: %s", entry.c_str()));
      continue;
    }
    if (rc == kPathExists && (::stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))) {
      problems->push_back(
          base::StrPrintf("[access] root is no directory, left out: %s", entry.c_str()));
      continue;
    }
    // Kept: nothing beneath it exists either, until it is made (and checked at that time).
    if (rc == kPathNew)
      problems->push_back(base::StrPrintf("[access] root does not exist: %s", root.c_str()));
    policy.roots.push_back(root);
  }
  // Entries has dropped empty names, which as a prefix would match every verb in VerbDisabled.
  for (const std::string& entry : Entries(disable_text, ','))
    policy.disabled.push_back(Upper(entry));
  return policy;
}

bool PathAllowed(const AccessPolicy& policy, std::string_view path, std::string* resolved,
                 bool entry) {
  // Without confinement the path is passed on as given, neither resolved nor checked for
  // existence.
  if (!policy.confined) {
    resolved->assign(path);
    return true;
  }
  std::string real;
  if ((entry ? ResolveEntry(path, &real) : ResolveOnDisk(path, &real)) == kPathUnresolved)
    return false;
  for (const std::string& root : policy.roots) {
    // The first root that holds the path decides; on a refusal *resolved is left untouched.
    if (InsideTree(real, root)) {
      if (path.back() == '/' && real != "/") real += '/';
      *resolved = std::move(real);
      return true;
    }
  }
  return false;
}

std::string AccessDeniedText(std::string_view verb, const std::string& path, bool entry) {
  // Where it leads tells the operator which link took it out; worked out again only here.
  std::string real;
  const int rc = entry ? ResolveEntry(path, &real) : ResolveOnDisk(path, &real);
  // A string_view need not end in a null character, which %s relies on, so the verb is copied.
  const std::string verb_text(verb);
  if (rc != kPathUnresolved && real != path)
    return base::StrPrintf("ACCESS DENIED: %s %s -> %s", verb_text.c_str(), path.c_str(),
                           real.c_str());
  return base::StrPrintf("ACCESS DENIED: %s %s", verb_text.c_str(), path.c_str());
}

bool VerbDisabled(const AccessPolicy& policy, std::string_view verb, std::string_view keyword) {
  // This outranks the list, which may be empty or incomplete when the flag is set.
  if (policy.all_disabled) return true;
  for (const std::string& name : policy.disabled)
    if (base::StartsWithNoCase(verb, name) || base::EqualsNoCase(name, keyword)) return true;
  return false;
}

std::string RootsText(const AccessPolicy& policy) { return Joined(policy.roots, ';'); }
std::string DisabledText(const AccessPolicy& policy) {
  return policy.all_disabled ? std::string("(every verb)") : Joined(policy.disabled, ',');
}

}  // namespace fs
