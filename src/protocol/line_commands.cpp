// The commands that touch no files: version, clock, call numbers, line bid and stop, and the
// call's current directory.
#include <sys/stat.h>

#include <ctime>

#include "base/strprintf.h"
#include "config/settings.h"
#include "fs/fsname.h"
#include "protocol/access_guard.h"
#include "protocol/call_number.h"
#include "protocol/handlers.h"
#include "protocol/names.h"
#include "protocol/version.h"

namespace protocol {

void HandleLineBid(Call& call) {
  call.current_dir.clear();
  long number = CurrentCallNumber();
  call.reply.Set('0', number != 0 ? base::StrPrintf("CALL:%ld", number) : std::string());
}

void HandleLineStop(Call& call) {
  call.reply.Set('0', "");
  call.result = kCallStopped;
}

void HandleVersion(Call& call) { call.reply.Set('0', kVersion); }

void HandleGetCallNo(Call& call) {
  TakeCallNumber(call.timings.call_number);
  call.reply.Set('0', base::StrPrintf("CALL:%ld", CurrentCallNumber()));
  SetCurrentCallNumber(0);
}

void HandleDateTime(Call& call) {
  std::time_t now = std::time(nullptr);
  std::tm t{};
  ::localtime_r(&now, &t);
  call.reply.Set('0', base::StrPrintf("%4.4d%2.2d%2.2d%2.2d%2.2d%2.2d", t.tm_year + 1900,
                                      t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec));
}

// A new directory never builds on the previous one; a failed change clears it. A directory
// outside the [access] roots is one that is not there; the names used later are checked
// each on its own, so a directory that changes after CWD cannot lead them out.
void HandleCwd(Call& call) {
  const std::string& dir = call.fields[1];
  const config::Settings& s = call.settings;
  if (dir.compare(0, 2, "..") == 0) {
    call.current_dir.clear();
    call.reply.Set('0', "");
    return;
  }
  bool lan = BaseOf(dir, s) == DirBase::kLan;
  std::string tested = LinuxPath(DirectoryOf(dir, s));  // "+" alone is the root

  LocalFile checked;
  const bool allowed = Permit(call, call.fields[0], tested, &checked);
  struct stat st;
  if (!allowed || ::stat(checked.path.c_str(), &st) != 0) {
    call.current_dir.clear();
    const std::string shown = allowed ? tested : fs::FsName(DirectoryOf(dir, s));
    call.reply.Set('1', base::StrPrintf(" %s INVALID DIRECTORY", shown.c_str()));
    return;
  }
  call.current_dir = dir;
  // "*" alone stays "*": names then resolve to landir followed by the name.
  bool rest_empty = lan ? dir.size() == 1 : dir.empty();
  if (!rest_empty && !EndsInSeparator(call.current_dir)) call.current_dir += '/';
  call.reply.Set('0', "");
}

}  // namespace protocol
