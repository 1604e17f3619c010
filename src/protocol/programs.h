#pragma once
// Programs the terminal starts on the PC, and the one of them it watches.
//
// A started program is the pending program until its end has been seen; the terminal gets
// five seconds of waiting per command and polls with STAT after that. Only one program is
// watched: a new start replaces the pending one, and the line thread's start forgets it.
// A forgotten program is still our child and must still be reaped, or every program a
// terminal starts and abandons would stay a zombie. Forgotten children go to a list that is
// swept with waitpid(pid, WNOHANG) at every start, wait and STAT, by a reaper thread every
// quarter second while the list is not empty (so children that end while the line is quiet
// go too), and once more at process end. The pending program itself is reaped only by
// WaitProgram, which needs its status. Nothing here waits for any pid but the ones it
// started: waitpid(-1) or a SIGCHLD handler would take the pending program's status from
// WaitProgram, and the status of children that other parts of the process start.
#include <sys/types.h>

#include <chrono>
#include <string>
#include <string_view>

#include "protocol/call.h"

namespace protocol {

// WaitProgram and WaitPendingProgram results.
inline constexpr int kProgramEnded = 0;
inline constexpr int kProgramRunning = 258;
inline constexpr int kProgramWaitFailed = -1;
inline constexpr int kNoPendingProgram = -2;  // WaitPendingProgram only

inline constexpr std::chrono::milliseconds kProgramWait{5000};

// How a command line is made into the program's arguments. It is cut at blanks and empty
// pieces are dropped; argv[0] is always the program path.
enum class CommandLine {
  kArguments,     // the command line holds the arguments only (EXEC)
  kProgramFirst,  // it begins with the program path, which is not repeated (LOAD)
};

// Starts the program at path without a shell: standard input from /dev/null, standard
// output and error shared with this process, no other descriptor, no signal blocked or
// ignored, this process's environment and directory. Returns 0 with pid set, or -1 when the
// program cannot be started.
int RunProgram(const std::string& path, std::string_view command_line, CommandLine form,
               pid_t& pid);

// Waits up to limit for the child pid (one RunProgram started) to end. kProgramEnded: pid
// reaped and set to 0, exit_code is the exit status or minus the number of the signal that
// ended it. kProgramRunning: pid unchanged. kProgramWaitFailed: the wait itself failed; pid is
// handed to the reaper and set to 0.
int WaitProgram(pid_t& pid, int& exit_code, std::chrono::milliseconds limit = kProgramWait);

// The pending program. Starting one replaces the pending program (the earlier one is handed
// to the reaper); a program that cannot be started leaves none pending. Returns RunProgram's
// result.
int StartPendingProgram(const std::string& path, std::string_view command_line,
                        CommandLine form);
// WaitProgram on the pending program, which stays pending only while it is running;
// kNoPendingProgram when there is none.
int WaitPendingProgram(int& exit_code, std::chrono::milliseconds limit = kProgramWait);
// Leaves no program pending; one that was is handed to the reaper. For the line thread's
// start: a program of an earlier call session is no longer watched.
void ClearPendingProgram();

// Hands a child that nobody waits for to the reaper, which reaps it once it ends.
void UnwatchProgram(pid_t pid);
// Reaps the handed-over children that have ended.
void ReapUnwatchedPrograms();

// Runs command through /bin/sh -c and waits, without a time limit, for its end. False when
// the shell could not be started.
bool RunShellCommand(const std::string& command);

// text as one shell word: in single quotes, each ' written as '\''.
std::string ShellQuote(std::string_view text);

// The reply to a started program by the wait's outcome: "0%4.4dDONE" with the exit code,
// "8BUSY" with the lead byte ACK, "1APPLICATION EXIT ERROR", or "1PROG STAT ERROR" when no
// program was pending.
Reply ProgramReply(int wait_result, int exit_code);

}  // namespace protocol
