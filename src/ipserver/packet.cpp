#include "ipserver/packet.h"

#include <cstdio>

#include "net/socket.h"

namespace ipserver {
namespace {

// Receives exactly size bytes unless the peer stops: the count received.
long ReceiveAll(const ReceiveOnce& receive, char* buf, long size) {
  long have = 0;
  while (have < size) {
    const size_t got = receive(buf + have, static_cast<size_t>(size - have));
    if (got == 0) break;
    have += static_cast<long>(got);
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
  if (length > kLargestPayload) return kPacketSend;
  const std::string bytes = EncodePacket(sequence, payload, length);
  return net::SockSendAll(sock, bytes.data(), static_cast<int>(bytes.size()), timeout_ms) ==
                 net::kSockOk
             ? 0
             : kPacketSend;
}

int ReadPacketFrom(int sock, int timeout_ms, size_t max_payload, unsigned char* sequence,
                   std::string* payload, PacketTrace* trace) {
  const ReceiveOnce receive = [sock, timeout_ms](char* buf, size_t len) -> size_t {
    int got = 0;
    if (net::SockRecv(sock, buf, static_cast<int>(len), timeout_ms, &got) != net::kSockOk)
      return 0;
    return static_cast<size_t>(got);
  };
  return ReadPacketWith(receive, max_payload, sequence, payload, trace);
}

int ReadPacketWith(const ReceiveOnce& receive, size_t max_payload, unsigned char* sequence,
                   std::string* payload, PacketTrace* trace) {
  PacketTrace local;
  PacketTrace& t = trace ? *trace : local;
  t = PacketTrace{};
  payload->clear();

  char digits[4];
  int got = static_cast<int>(receive(digits, 4));
  if (got == 0) return kPacketNothing;
  // One receive for the length, as the peers send it in one piece with the body; a length
  // split over two segments is still taken whole rather than failed.
  if (got < 4) got += static_cast<int>(ReceiveAll(receive, digits + got, 4 - got));
  if (got < 4) return kPacketShort;
  long announced = 0;
  for (char d : digits) {
    if (d < '0' || d > '9') return kPacketShort;
    announced = announced * 10 + (d - '0');
  }
  t.announced = announced;
  if (announced == 0) return kPacketShort;

  if (static_cast<size_t>(announced - 1) > max_payload) {
    char sink[1024];
    long left = announced;
    while (left > 0) {
      const long step = left < static_cast<long>(sizeof sink) ? left : sizeof sink;
      const long n = ReceiveAll(receive, sink, step);
      t.received += n;
      if (n < step) break;
      left -= n;
    }
    return kPacketShort;
  }

  std::string body(static_cast<size_t>(announced), '\0');
  t.received = ReceiveAll(receive, body.data(), announced);
  if (t.received < announced) return kPacketShort;
  *sequence = static_cast<unsigned char>(body[0]);
  payload->assign(body, 1, std::string::npos);
  return 0;
}

}  // namespace ipserver
