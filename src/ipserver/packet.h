#pragma once
// The IP server's packet on the wire, for both ends: four decimal digits giving the length of
// the rest (the sequence byte and the payload), the sequence byte, the payload. The client
// (client.h) adds its sequence rule and its trace lines on top; the project's server uses
// these functions as they are.
#include <cstddef>
#include <functional>
#include <string>

namespace ipserver {

// Results of the packet layer, shared with every client operation.
inline constexpr int kPacketShort = -7;     // short length, body cut off, L 0, or too long
inline constexpr int kPacketSend = -8;      // the send failed
inline constexpr int kPacketNothing = -9;   // nothing could be read (time-out, closed, error)
inline constexpr int kPacketSequence = -11; // two packets in a row with a wrong sequence byte
inline constexpr int kRequestTooLong = -12; // a request that does not fit its buffer: not sent

// The largest payload a packet may carry (L at most 2049).
inline constexpr int kMaxPayload = 2048;
// The largest payload four length digits can announce (L 9999).
inline constexpr size_t kLargestPayload = 9998;
// Control requests and replies (login, port, directory, copy, load ...) fit 127 characters.
inline constexpr int kControlMax = 127;

// The bytes of one packet.
std::string EncodePacket(unsigned char sequence, const char* payload, size_t length);

// Sends one packet whole (however little one send takes): 0, or kPacketSend, also when the
// peer took nothing for timeout_ms (0 or less: no limit).
int SendPacket(int sock, unsigned char sequence, const char* payload, size_t length,
               int timeout_ms);

// What the first receive of a packet brought, for callers that trace it.
struct PacketTrace {
  long announced = -1;  // L, once the four digits have come
  long received = 0;    // bytes of the body received
};

// Reads one packet: each receive waits at most timeout_ms. 0 with the sequence byte and the
// payload in payload (length max_payload or less), or kPacketNothing (nothing came, the peer
// closed before the length), or kPacketShort: fewer than four length bytes, a length that is
// no number or 0, a body cut off, or a payload longer than max_payload. A payload that is too
// long is received and dropped, so that the connection stays in step for the next packet.
int ReadPacketFrom(int sock, int timeout_ms, size_t max_payload, unsigned char* sequence,
                   std::string* payload, PacketTrace* trace = nullptr);

// One receive of at most len bytes into buf, however the caller waits for it: the count, 0
// when nothing came (the peer closed, the wait ran out or failed).
using ReceiveOnce = std::function<size_t(char* buf, size_t len)>;
// The one reader of a packet, with ReadPacketFrom's results, over any receive: the server's
// plain sockets and the client's transports read packets the same way.
int ReadPacketWith(const ReceiveOnce& receive, size_t max_payload, unsigned char* sequence,
                   std::string* payload, PacketTrace* trace = nullptr);

}  // namespace ipserver
