#pragma once
// The [access] check on the local paths a terminal's commands name. Every handler passes
// each path it made from the terminal's text through Permit before the file system sees it,
// and then uses what Permit hands back.
#include <string>
#include <string_view>

#include "fs/fileio.h"

namespace protocol {

struct Call;

// A local file a command may use: the path to give the file system, and how links on it are
// treated. Without [access] roots it is the path as the command made it, links followed as
// ever. With roots it is where the path leads inside a root, no link left on it, and a link
// found on it when it is used (put there after the check) fails the operation.
// exec says what a file the command writes keeps of its execute bits: with [access] in force
// (roots or disabled verbs) they are dropped, so that a terminal cannot run what it wrote
// under the name of a program; without it the file keeps them as ever.
struct LocalFile {
  std::string path;
  fs::Links links = fs::Links::kFollow;
  fs::ExecBits exec = fs::ExecBits::kKeep;
};

// What a check is about: where the path leads (the file a link points to), or the directory
// entry itself (a delete removes a link, not what it points to).
enum class Checked { kTarget, kEntry };

// True when the call's policy lets the terminal use path, and *file gets what to use. A
// refusal is logged as one error line, "ACCESS DENIED: <verb> <path>", followed by
// " -> <where it leads>" when that differs from the path.
bool Permit(const Call& call, std::string_view verb, const std::string& path, LocalFile* file,
            Checked what = Checked::kTarget);

}  // namespace protocol
