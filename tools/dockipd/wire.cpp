#include "dockipd/wire.h"

#include "ipserver/packet.h"

namespace dockipd {

int ReadRequest(int sock, Request* request) {
  return ipserver::ReadPacketFrom(sock, 0, ipserver::kMaxPayload, &request->sequence,
                                  &request->payload);
}

bool SendReply(int sock, unsigned char sequence, const std::string& payload) {
  // Without a limit, as the server always sent: its own time-outs are on its receives.
  return ipserver::SendPacket(sock, sequence, payload.data(), payload.size(), 0) == 0;
}

int RequestCode(const std::string& payload) {
  if (payload.size() < 3) return -1;
  int code = 0;
  for (int i = 0; i < 3; ++i) {
    if (payload[i] < '0' || payload[i] > '9') return -1;
    code = code * 10 + (payload[i] - '0');
  }
  return code;
}

}  // namespace dockipd
