#include "config/fs_log.h"

#include <vector>

#include "base/strprintf.h"
#include "config/log.h"

namespace config {

int DoCopy(const std::string& source, const std::string& destination, bool append,
           const fs::CopyTimings& timings, fs::Links links, fs::ExecBits exec) {
  fs::CopyFailure failure;
  const int rc = fs::DoCopy(source, destination, append, &failure, timings, links, exec);
  switch (failure.step) {
    case fs::CopyFailure::Step::kNone:
      break;
    case fs::CopyFailure::Step::kOpenSource:
    case fs::CopyFailure::Step::kOpenTarget: {
      const char* which = failure.step == fs::CopyFailure::Step::kOpenSource ? "S" : "T";
      LogEvent(base::StrPrintf("DoCopy CreateFile[%s] Err: %d", which, failure.error),
               kSeverityError, rc);
      LogEvent(failure.path, kSeverityError, rc);
      break;
    }
    case fs::CopyFailure::Step::kRead:
      LogEvent(base::StrPrintf("DoCopy ReadFile Err: %d", failure.error), kSeverityError,
               fs::kCopyShortWrite);
      break;
  }
  return rc;
}

fs::AccessPolicy MakeAccessPolicy(std::string_view roots_text, std::string_view disable_text) {
  std::vector<std::string> problems;
  fs::AccessPolicy policy = fs::MakeAccessPolicy(roots_text, disable_text, &problems);
  for (const std::string& line : problems) LogEvent(line, kSeverityError, 0);
  return policy;
}

void LogAccessDenied(std::string_view verb, const std::string& path, bool entry) {
  LogEvent(fs::AccessDeniedText(verb, path, entry), kSeverityError, 0);
}

}  // namespace config
