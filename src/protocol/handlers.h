#pragma once
// The command handlers and the table that offers each packet to them. Every handler tests
// field 0 against its keyword itself; the table only fixes the order.
#include "protocol/call.h"

#include <chrono>
#include <cstring>
#include <string>

namespace protocol {

// True when the verb begins with keyword: how a handler tells its variants apart (COPYD).
inline bool VerbBegins(const std::string& verb, const char* keyword) {
  return verb.compare(0, std::strlen(keyword), keyword) == 0;
}

// Offers the packet in call.fields to the call's command table; true when one matched.
bool Dispatch(Call& call);

// Information and line commands.
void HandleLineBid(Call& call);
void HandleLineStop(Call& call);
void HandleVersion(Call& call);
void HandleGetCallNo(Call& call);
void HandleCwd(Call& call);
void HandleDateTime(Call& call);

// Local file commands: copy, append and delete on the PC, copy into the data bin.
void HandleCbin(Call& call);
void HandleDelbin(Call& call);
void HandleCopy(Call& call);    // COPY and COPYD
void HandleAppend(Call& call);  // APPEND and APPENDD
void HandleDelete(Call& call);  // DELETE and DELETED

// Directory listing of the current directory, for RECV to fetch.
void HandleDir(Call& call);

// Transfer commands: the reply; the transfer runs after the terminal's ACK.
void HandleSend(Call& call);
void HandleRecv(Call& call);
void HandleDbin(Call& call);
// start_byte: a byte that came right behind the terminal's ACK, or -1; acked: when the ACK
// came (an upload's pause before its first start byte counts from then).
void RunTransfer(Call& call, int start_byte,
                 std::chrono::steady_clock::time_point acked = std::chrono::steady_clock::now());

// Program commands: start a program and wait five seconds for it, ask about it later, run a
// command file through the shell.
void HandleLoad(Call& call);    // LOAD and LOADD
void HandleExec(Call& call);    // EXEC and EXECD
void HandleSystem(Call& call);
void HandleStat(Call& call);

}  // namespace protocol
