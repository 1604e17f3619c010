#include "protocol/access_guard.h"

#include "config/access.h"
#include "config/log.h"
#include "config/real_path.h"
#include "config/settings.h"
#include "protocol/call.h"

namespace protocol {

bool Permit(const Call& call, std::string_view verb, const std::string& path, LocalFile* file,
            Checked what) {
  const config::AccessPolicy& policy = call.settings.access;
  const bool entry = what == Checked::kEntry;
  if (config::PathAllowed(policy, path, &file->path, entry)) {
    file->links = policy.confined ? config::Links::kRefuse : config::Links::kFollow;
    file->exec = config::AccessInForce(policy) ? config::ExecBits::kDrop : config::ExecBits::kKeep;
    return true;
  }
  // Where it leads tells the operator which link took it out; worked out again only here.
  std::string real;
  const int rc = entry ? config::ResolveEntry(path, &real) : config::ResolveOnDisk(path, &real);
  const std::string verb_text(verb);
  if (rc != config::kPathUnresolved && real != path)
    config::LogError("ACCESS DENIED: %s %s -> %s", verb_text.c_str(), path.c_str(), real.c_str());
  else
    config::LogError("ACCESS DENIED: %s %s", verb_text.c_str(), path.c_str());
  return false;
}

}  // namespace protocol
