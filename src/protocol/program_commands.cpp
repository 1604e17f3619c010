// Programs and commands the terminal runs on the PC. A started program gets five seconds;
// after that the terminal is told it is busy and polls with STAT.
#include <cstring>

#include "base/strprintf.h"
#include "config/log.h"
#include "config/settings.h"
#include "config/startup.h"
#include "fs/filecopy.h"
#include "protocol/access_guard.h"
#include "protocol/handlers.h"
#include "protocol/names.h"
#include "protocol/programs.h"

namespace protocol {
namespace {


// The program path: field 1 as sent for the D variants, else in workdir.
std::string ProgramPath(const Call& call, bool direct) {
  return LinuxPath(direct ? call.fields[1] : call.settings.workdir + call.fields[1]);
}

// The directory a LOAD program is told with -p: the current directory when it is a LAN
// ("*") or absolute ("+") one, else workdir alone (a subdirectory of workdir is not told).
std::string LoadDirectory(const Call& call) {
  if (BaseOf(call.current_dir, call.settings) == DirBase::kWorkdir) return call.settings.workdir;
  return LinuxPath(DirectoryOf(call.current_dir, call.settings));
}

void StartAndWait(Call& call, const std::string& program, const std::string& command_line,
                  CommandLine form) {
  if (StartPendingProgram(program, command_line, form) != 0) {
    call.reply.Set('1', "PROG LOAD FAILED");
    return;
  }
  int exit_code = 0;
  int result = WaitPendingProgram(exit_code, call.timings.program_wait);
  call.reply = ProgramReply(result, exit_code);
}

}  // namespace

void HandleLoad(Call& call) {
  LocalFile checked;
  if (!Permit(call, call.fields[0], ProgramPath(call, VerbBegins(call.fields[0], "LOADD")),
              &checked)) {
    call.reply.Set('1', "PROG LOAD FAILED");
    return;
  }
  const std::string& program = checked.path;
  if (config::Verbose())
    config::LogInfo("%s [%s] [%s]", call.fields[0].c_str(),
                      program.c_str(), call.current_dir.c_str());
  std::string command_line = base::StrPrintf("%s -p%s %s", program.c_str(),
                                             LoadDirectory(call).c_str(), call.fields[2].c_str());
  config::LogVerbose("Load parms %s", command_line.c_str());
  StartAndWait(call, program, command_line, CommandLine::kProgramFirst);
}

void HandleExec(Call& call) {
  const config::Settings& s = call.settings;
  const std::string& argument = call.fields[2];
  std::string command_line;
  // The server address only goes with iphost: a port alone is not passed.
  if (!s.iphost.empty()) {
    command_line = "-h" + s.iphost;
    if (!s.ipport.empty()) command_line += " -s" + s.ipport;
    if (!argument.empty()) command_line += ' ';
  }
  command_line += argument;
  LocalFile program;
  if (!Permit(call, call.fields[0], ProgramPath(call, VerbBegins(call.fields[0], "EXECD")),
              &program)) {
    call.reply.Set('1', "PROG LOAD FAILED");
    return;
  }
  StartAndWait(call, program.path, command_line, CommandLine::kArguments);
}

void HandleSystem(Call& call) {
  const std::string& workdir = call.settings.workdir;
  LocalFile checked;
  const bool allowed = Permit(call, call.fields[0], LinuxPath(workdir + call.fields[1]), &checked);
  const std::string& file = checked.path;
  if (!allowed || fs::FileSize(file) == 0) {
    call.reply.Set('1', "SYSTEM FAILED");
    return;
  }
  // Each text from the terminal is one quoted word, so that it cannot add commands. The
  // command file is run as a command: it must be executable, and its first line picks the
  // interpreter. An empty argument is left out, as it would vanish from an unquoted line.
  std::string command = ShellQuote(file) + ' ' + ShellQuote(workdir);
  if (!call.fields[2].empty()) command += ' ' + ShellQuote(call.fields[2]);
  if (config::Verbose())
    config::LogInfo("%s [%s] [%s]", call.fields[0].c_str(),
                      command.c_str(), call.current_dir.c_str());
  if (RunShellCommand(command))
    call.reply.Set('0', "0000DONE");
  else
    call.reply.Set('1', "SYSTEM FAILED");
}

void HandleStat(Call& call) {
  int exit_code = 0;
  int result = WaitPendingProgram(exit_code, call.timings.program_wait);
  call.reply = ProgramReply(result, exit_code);
}

}  // namespace protocol
