#include "protocol/access_guard.h"

#include "config/access.h"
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
  config::LogAccessDenied(verb, path, entry);
  return false;
}

}  // namespace protocol
