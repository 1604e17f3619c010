/*
 * Checks one path against the call's policy and, when allowed, sets how its links and execute bits
 * are handled.
 */
#include "protocol/access_guard.h"

#include "config/fs_log.h"
#include "config/settings.h"
#include "fs/access.h"
#include "protocol/call.h"

namespace protocol {

bool Permit(const Call& call, std::string_view verb, const std::string& path, LocalFile* file,
            Checked what) {
  const fs::AccessPolicy& policy = call.settings.access;
  const bool entry = what == Checked::kEntry;
  if (fs::PathAllowed(policy, path, &file->path, entry)) {
    // The two tests differ: disabled verbs without roots give kFollow with kDrop.
    file->links = policy.confined ? fs::Links::kRefuse : fs::Links::kFollow;
    file->exec = fs::AccessInForce(policy) ? fs::ExecBits::kDrop : fs::ExecBits::kKeep;
    return true;
  }
  config::LogAccessDenied(verb, path, entry);
  return false;
}

}  // namespace protocol
