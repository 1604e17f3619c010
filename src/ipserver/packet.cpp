/*
 * Builds and takes apart packets without keeping anything between calls. SendPacket has
 * EncodePacket lay out the whole packet and sends it at once; ReadPacketFrom takes the length
 * digits, then the body, with ReceiveAll gathering the pieces. The sequence byte is only carried,
 * and comparing it is left to the caller. Payload "099" with sequence 5 travels as "0004", the
 * byte 5, "099".
 */
#include "ipserver/packet.h"

#include <cstdio>

#include "net/socket.h"

namespace ipserver {
namespace {

// The largest L four digits can give.
constexpr long kMaxAnnounced = 9999;

// Receives exactly size bytes unless the peer stops: the count received.
long ReceiveAll(int sock, char* buf, long size, int timeout_ms) {
  long have = 0;
  while (have < size) {
    int got = 0;
    // The time-out starts anew with each receive, so a peer that sends in small pieces can take
    // longer in total.
    if (net::SockRecv(sock, buf + have, static_cast<int>(size - have), timeout_ms, &got) !=
            net::kSockOk ||
        got == 0)
      break;
    have += got;
  }
  return have;
}

}  // namespace

std::string EncodePacket(unsigned char sequence, const char* payload, size_t length) {
  char digits[8];
  std::snprintf(digits, sizeof digits, "%4.4d", static_cast<int>(length + 1));
  std::string out(digits, 4);
  out += static_cast<char>(sequence);
  out.append(payload, length);
  return out;
}

int SendPacket(int sock, unsigned char sequence, const char* payload, size_t length,
               int timeout_ms) {
  // The sequence byte counts in the length, so 9998 payload bytes are the most four digits can
  // announce; EncodePacket would cut a fifth digit off.
  if (length > static_cast<size_t>(kMaxAnnounced - 1)) return kPacketSend;
  const std::string bytes = EncodePacket(sequence, payload, length);
  return net::SockSendAll(sock, bytes.data(), static_cast<int>(bytes.size()), timeout_ms) ==
                 net::kSockOk
             ? 0
             : kPacketSend;
}

int ReadPacketFrom(int sock, int timeout_ms, size_t max_payload, unsigned char* sequence,
                   std::string* payload, PacketTrace* trace) {
  PacketTrace local;
  PacketTrace& t = trace ? *trace : local;
  t = PacketTrace{};
  payload->clear();

  char digits[4];
  int got = 0;
  if (net::SockRecv(sock, digits, 4, timeout_ms, &got) != net::kSockOk || got == 0)
    return kPacketNothing;
  // One receive for the length, as the peers send it in one piece with the body; a length
  // split over two segments is still taken whole rather than failed.
  if (got < 4) got += static_cast<int>(ReceiveAll(sock, digits + got, 4 - got, timeout_ms));
  if (got < 4) return kPacketShort;
  long announced = 0;
  for (char d : digits) {
    if (d < '0' || d > '9') return kPacketShort;
    announced = announced * 10 + (d - '0');
  }
  t.announced = announced;
  // Even an empty payload has its sequence byte; without this check announced - 1 would turn into
  // a huge unsigned size below.
  if (announced == 0) return kPacketShort;

  if (static_cast<size_t>(announced - 1) > max_payload) {
    char sink[1024];
    long left = announced;
    // An announced 3000 is drained in steps of 1024, 1024 and 952 bytes.
    while (left > 0) {
      const long step = left < static_cast<long>(sizeof sink) ? left : sizeof sink;
      const long n = ReceiveAll(sock, sink, step, timeout_ms);
      t.received += n;
      if (n < step) break;
      left -= n;
    }
    return kPacketShort;
  }

  std::string body(static_cast<size_t>(announced), '\0');
  t.received = ReceiveAll(sock, body.data(), announced, timeout_ms);
  // A body cut off leaves the payload empty and the caller's sequence unset.
  if (t.received < announced) return kPacketShort;
  *sequence = static_cast<unsigned char>(body[0]);
  payload->assign(body, 1, std::string::npos);
  return 0;
}

}  // namespace ipserver
