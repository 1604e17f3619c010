#pragma once
// One terminal call: read a packet, check it, split it, let the handlers answer, send the
// reply, and run the file transfer that a reply announced once the terminal acknowledges it.
#include <cstdint>
#include <memory>
#include <string>

#include "protocol/call_state.h"
#include "protocol/clients.h"
#include "protocol/commands.h"
#include "protocol/fields.h"
#include "protocol/packet.h"
#include "protocol/timings.h"

namespace config {
struct Settings;
}
namespace io {
class Line;
}

namespace protocol {

enum class TransferKind { kNone = 0, kSend = 1, kRecv = 2, kDbin = 11 };

// DoCall results.
inline constexpr int kCallStopped = 27;  // LINESTOP answered, or the stop request seen
inline constexpr int kCallEnded = 1;     // "NO CARRIER", a quiet modem line, or a lost line

inline constexpr size_t kReplyMax = 510;  // status digit and text

struct Reply {
  uint8_t lead = kCan;
  std::string body;  // status digit and text; empty for a lone lead byte
  void Set(char status, const std::string& text, uint8_t lead_byte = kStx) {
    lead = lead_byte;
    body = std::string(1, status) + text;
    if (body.size() > kReplyMax) body.resize(kReplyMax);
  }
};

// The state one call's handlers share. Fresh at the start of every call.
struct Call {
  // clients: the line's; without them the call makes its own for its length.
  Call(const config::Settings& s, const LineTimings& t, io::Line& l,
       const CommandTable& c = LineCommands(), LineClients* line_clients = nullptr)
      : settings(s), timings(t), line(l), commands(c),
        own_clients(line_clients ? nullptr : std::make_unique<LineClients>(s, t)),
        clients(line_clients ? *line_clients : *own_clients) {}
  const config::Settings& settings;
  const LineTimings& timings;
  io::Line& line;
  const CommandTable& commands;
  std::unique_ptr<LineClients> own_clients;
  LineClients& clients;
  CallState state;  // what commands keep across the packets of this call
  Fields fields;  // of the packet being handled; handlers may rewrite them in place
  std::string current_dir;  // set by CWD, cleared by LINEBID; ends in a separator, or "*"
  TransferKind transfer = TransferKind::kNone;
  // The outcome of the last transfer (0 or the XMODEM code). The terminal hears of it only
  // through the protocol itself; the log has the details.
  int transfer_result = 0;
  int result = 0;
  int quiet = 0;  // consecutive empty reads, on a modem line
  Reply reply;
};

// Serves one call on the open line; returns kCallStopped or kCallEnded. The line stays open.
// commands answers the packets: a line's whole table, or a smaller one (the fuzz targets).
// clients: the line's network clients; without them the call has its own.
int DoCall(io::Line& line, const config::Settings& settings,
           const LineTimings& timings = {}, const CommandTable& commands = LineCommands(),
           LineClients* clients = nullptr);

// The bytes of a reply on the wire: the lead byte alone, or lead, body and checksum.
std::string FrameReply(const Reply& reply);

}  // namespace protocol
