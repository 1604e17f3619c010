// Copy, append and delete on the PC, without a transfer. Failures are answered with fixed
// texts; the cause is only in the log.
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/strprintf.h"
#include "config/fs_log.h"
#include "config/log.h"
#include "config/settings.h"
#include "config/startup.h"
#include "fs/filecopy.h"
#include "protocol/access_guard.h"
#include "protocol/handlers.h"
#include "protocol/names.h"
#include "serial/find_nocase.h"

namespace protocol {
namespace {

const std::string& Home() { return config::Startup().home; }

// Where the data bin is: the setting, or databin/ in the home directory.
std::string DatabinPath(const config::Settings& s, const std::string& name) {
  return s.databindir.empty() ? base::StrPrintf("%sdatabin/%s", Home().c_str(), name.c_str())
                              : s.databindir + name;
}

// The reply depends only on whether the file is there afterwards (an empty file counts as
// gone), so a file that was never there was deleted as asked. A name the access check
// refuses is not deleted, so it fails.
void Delete(Call& call, const std::string& path) {
  LocalFile file;
  if (!Permit(call, call.fields[0], path, &file, Checked::kEntry)) {
    call.reply.Set('1', "DELETE FAILED");
    return;
  }
  if (fs::RemoveFile(file.path, file.links) != 0)
    config::LogInfo("DELETE FAILED [%ld] [%s]", static_cast<long>(errno),
                      path.c_str());
  if (fs::FileSize(file.path) == 0)
    call.reply.Set('0', "DELETE SUCCESSFUL");
  else
    call.reply.Set('1', "DELETE FAILED");
}

// DoCopy once both names passed the access check: its result, or the one of the side that
// did not pass, as if that file could not be opened.
int CheckedCopy(Call& call, const std::string& source, const std::string& target, bool append) {
  LocalFile from, to;
  if (!Permit(call, call.fields[0], source, &from)) return fs::kCopySourceFailed;
  if (!Permit(call, call.fields[0], target, &to)) return fs::kCopyTargetFailed;
  return config::DoCopy(from.path, to.path, append, call.timings.copy, to.links, to.exec);
}

// The text after the last separator of either kind.
std::string LastComponent(const std::string& name) {
  size_t sep = name.find_last_of("/\\");
  return sep == std::string::npos ? name : name.substr(sep + 1);
}

}  // namespace

void HandleCbin(Call& call) {
  std::string source = LinuxPath(Home() + call.fields[1]);
  std::string target = LinuxPath(DatabinPath(call.settings, call.fields[2]));
  config::LogInfo("DATABIN Copy: %s", target.c_str());
  if (CheckedCopy(call, source, target, false) == 0)
    call.reply.Set('0', "CBIN COPY SUCCESSFUL");
  else
    call.reply.Set('1', "CBIN COPY FAILED");
}

void HandleDelbin(Call& call) { Delete(call, LinuxPath(Home() + call.fields[1])); }

void HandleCopy(Call& call) {
  const config::Settings& s = call.settings;
  std::string source;
  std::string target;
  if (VerbBegins(call.fields[0], "COPYD")) {
    source = ResolvePath(call.current_dir, call.fields[1], s);
    target = LinuxPath(call.fields[2]);
  } else {
    source = ResolvePath(call.current_dir, call.fields[1], s);
    const std::string& dest = call.fields[2];
    if (!s.databindir.empty() && (serial::find_nocase(dest, "DATABIN\\") == 0 ||
                                  serial::find_nocase(dest, "DATABIN/") == 0)) {
      target = LinuxPath(s.databindir + LastComponent(dest));
      config::LogInfo("DATABIN Copy: %s", target.c_str());
    } else {
      target = ResolvePath(call.current_dir, dest, s);
    }
  }
  if (CheckedCopy(call, source, target, false) == 0)
    call.reply.Set('0', "COPY SUCCESSFUL");
  else
    call.reply.Set('1', "COPY FAILED");
}

void HandleAppend(Call& call) {
  const config::Settings& s = call.settings;
  std::string source;
  std::string target;
  if (VerbBegins(call.fields[0], "APPENDD")) {
    source = LinuxPath(s.workdir + call.fields[1]);  // the current directory is not used
    target = LinuxPath(call.fields[2]);
  } else {
    source = ResolvePath(call.current_dir, call.fields[1], s);
    target = ResolvePath(call.current_dir, call.fields[2], s);
  }
  if (CheckedCopy(call, source, target, true) == 0)
    call.reply.Set('0', "APPEND SUCCESSFUL");
  else
    call.reply.Set('1', "APPEND FAILED");
}

void HandleDelete(Call& call) {
  if (VerbBegins(call.fields[0], "DELETED"))
    Delete(call, LinuxPath(call.fields[1]));
  else
    Delete(call, ResolvePath(call.current_dir, call.fields[1], call.settings));
}

}  // namespace protocol
