#pragma once
// The file transfer commands, the terminal's way round:
//   send LOCAL REMOTE   packet SEND,REMOTE,SIZE, ACK, then XMODEM send of LOCAL
//   dbin LOCAL REMOTE   the same with DBIN (the PC stores the file in its home directory)
//   recv REMOTE LOCAL   packet RECV,REMOTE, whose reply gives the size, ACK, then XMODEM
//                       receive into LOCAL, cut to that size
// Each prints the reply, then one line: "send ok bytes=3000 blocks=10 mode=crc1k" or
// "send failed: REASON" (the first word is the command's).
#include <string>
#include <string_view>

#include "dockterm/outcome.h"
#include "dockterm/terminal.h"

namespace dockterm {

struct TransferRequest {
  enum class Verb { kSend, kDbin, kRecv };
  Verb verb = Verb::kSend;
  std::string local;   // the file on this side
  std::string remote;  // the name the PC knows it by
};

// True for the words that name a transfer command: send, dbin, recv.
bool IsTransferWord(std::string_view word);

// The command word and its two names in the order the user writes them (LOCAL REMOTE for send
// and dbin, REMOTE LOCAL for recv). False with a message when they cannot make a packet.
bool ParseTransfer(std::string_view word, std::string_view first, std::string_view second,
                   TransferRequest* request, std::string* error);

// Runs the whole transfer on the terminal, with the terminal's XMODEM settings. The outcome
// follows the exit status rules: kFailed for a refusal, kNoReply for a time-out, and so on.
Outcome RunTransfer(Terminal& terminal, const TransferRequest& request);

}  // namespace dockterm
