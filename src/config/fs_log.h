#pragma once
// The file-system calls whose failures belong in the log: the fs layer reports what went
// wrong, and these write it as the log's error lines, at the moment the call returns.
#include <string>
#include <string_view>

#include "fs/access.h"
#include "fs/filecopy.h"

namespace config {

// fs::DoCopy, logging a failed open as two error lines with the result as their code
// ("DoCopy CreateFile[S] Err: <errno>" or "[T]", then the path) and a failed read as one
// ("DoCopy ReadFile Err: <errno>"). A destination locked throughout is not logged.
[[nodiscard]] int DoCopy(const std::string& source, const std::string& destination, bool append,
                         const fs::CopyTimings& timings = {}, fs::Links links = fs::Links::kFollow,
                         fs::ExecBits exec = fs::ExecBits::kKeep);

// fs::MakeAccessPolicy, each entry it left out (or a root not there yet) an error line.
fs::AccessPolicy MakeAccessPolicy(std::string_view roots_text, std::string_view disable_text);

// The error line of a refused path (fs::AccessDeniedText).
void LogAccessDenied(std::string_view verb, const std::string& path, bool entry = false);

}  // namespace config
