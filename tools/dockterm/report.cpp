/*
 * Turns replies and raw bytes into printable text. FormatReply passes whatever came from the line
 * through Escape, which keeps a reply on one line, while HexDump shows unprintable bytes as dots
 * beside their hex values. These functions return strings and print nothing themselves.
 */
#include "dockterm/report.h"

#include "base/strprintf.h"

namespace dockterm {

std::string Escape(std::string_view bytes) {
  std::string out;
  for (char c : bytes) {
    auto b = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (b >= 0x20 && b < 0x7F) {
      out.push_back(c);
    } else {
      out += base::StrPrintf("\\x%02X", b);
    }
  }
  return out;
}

std::string FormatReply(const Reply& reply) {
  switch (reply.kind) {
    case Reply::Kind::kNone:
      return "reply none";
    case Reply::Kind::kCan:
      return "reply CAN";
    case Reply::Kind::kNak:
      return "reply NAK";
    case Reply::Kind::kPacket: {
      std::string line = reply.lead == kAck ? "reply ACK" : "reply STX";
      // ParseReply accepts any byte as the status, so it is escaped like the text.
      line += " status=" + Escape(std::string_view(&reply.status, 1));
      line += " text=\"" + Escape(reply.text) + "\"";
      if (reply.checksum_ok()) {
        line += " checksum=ok";
      } else {
        line += base::StrPrintf(" checksum=bad got=%02X want=%02X", reply.checksum, reply.expected);
      }
      return line;
    }
    case Reply::Kind::kGarbled:
      break;
  }
  return "reply garbled bytes=\"" + Escape(reply.bytes) + "\"";
}

std::string HexDump(std::string_view label, std::string_view bytes) {
  constexpr size_t kPerLine = 16;
  std::string out;
  for (size_t at = 0; at < bytes.size(); at += kPerLine) {
    std::string_view piece = bytes.substr(at, kPerLine);
    std::string hex, ascii;
    for (char c : piece) {
      auto b = static_cast<unsigned char>(c);
      hex += base::StrPrintf("%02X ", b);
      ascii.push_back(b >= 0x20 && b < 0x7F ? c : '.');
    }
    // Each byte takes three characters, so a full row has 48. A last row of 2 bytes gets 42
    // blanks, which keeps the ASCII column aligned.
    hex.resize(kPerLine * 3, ' ');
    out += std::string(label) + " " + hex + " |" + ascii + "|\n";
  }
  return out;
}

}  // namespace dockterm
