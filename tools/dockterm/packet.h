#pragma once
// The terminal's side of the packet format.
//
// A command goes out as STX, a body of ASCII fields separated by ",", and one checksum byte
// (the body bytes summed modulo 256). Nothing marks its end: the PC takes the line falling
// quiet as the end, so a packet must leave in one write.
//
// A reply comes back as a lead byte, a status digit, text and a checksum over digit and text,
// or as a lone CAN (verb not known) or a lone NAK (input did not start with STX).
#include <cstddef>
#include <string>
#include <string_view>

namespace dockterm {

inline constexpr unsigned char kStx = 0x02;
inline constexpr unsigned char kAck = 0x06;
inline constexpr unsigned char kNak = 0x15;
inline constexpr unsigned char kCan = 0x18;

// The PC reads a packet with one read of at most 128 bytes: STX, body, checksum.
inline constexpr size_t kMaxBody = 126;

// 8-bit sum of the bytes, wrapping.
unsigned char Checksum(std::string_view bytes);

// STX, body, checksum. The caller keeps the body within kMaxBody.
std::string FrameCommand(std::string_view body);

// True when a success reply to this command makes the PC wait for an ACK and then start a
// file transfer. The PC tells SEND, RECV and DBIN by their first four letters.
bool OpensTransfer(std::string_view body);

struct Reply {
  enum class Kind {
    kNone,     // nothing came
    kCan,      // a lone CAN byte
    kNak,      // a lone NAK byte
    kPacket,   // STX or ACK, status digit, text, checksum
    kGarbled,  // anything else, kept whole in bytes
  };
  Kind kind = Kind::kNone;
  unsigned char lead = 0;
  char status = 0;
  std::string text;
  unsigned char checksum = 0;  // as received
  unsigned char expected = 0;  // as computed over status digit and text
  std::string bytes;           // everything received

  bool checksum_ok() const { return checksum == expected; }
};

Reply ParseReply(std::string_view bytes);

// A success: STX with status "0", or the busy reply (ACK with status "8"), checksum right.
bool ReplySucceeded(const Reply& reply);

}  // namespace dockterm
