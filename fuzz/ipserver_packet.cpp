// Fuzz target: the IP server packet reader, which the client and the project's server share.
// After one options byte the input is what the peer sends; packets are read from a socket
// until the peer's end, each checked against what the reader promises (a payload within its
// limit, the announced length received whole), and each payload goes through the client's
// reply code and field split.
//
// Options byte: bits 0-1 the payload limit (the largest payload, the control limit, or
// small ones).
#include <cstdint>
#include <string>

#include "ipserver/client.h"
#include "ipserver/packet.h"
#include "support/check.h"
#include "support/socket_peer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const size_t kLimits[] = {ipserver::kMaxPayload, ipserver::kControlMax, 0, 3};
  size_t limit = kLimits[0];
  if (size > 0) {
    limit = kLimits[data[0] & 3];
    ++data;
    --size;
  }
  fuzz::SocketPeer peer(std::string(reinterpret_cast<const char*>(data), size));
  for (size_t packets = 0; packets <= size; ++packets) {
    unsigned char sequence = 0;
    std::string payload = "stale";
    ipserver::PacketTrace trace;
    const int rc =
        ipserver::ReadPacketFrom(peer.code_fd(), 1000, limit, &sequence, &payload, &trace);
    if (rc == ipserver::kPacketNothing) {
      FUZZ_CHECK(payload.empty(), "payload kept after nothing came");
      break;
    }
    FUZZ_CHECK(rc == 0 || rc == ipserver::kPacketShort, "ReadPacketFrom gave %d", rc);
    FUZZ_CHECK(trace.received <= trace.announced || trace.announced < 0,
               "%ld bytes received of %ld", trace.received, trace.announced);
    if (rc != 0) {
      FUZZ_CHECK(payload.empty(), "payload of a short packet");
      // A cut-off body ends the stream; a payload over the limit was read past.
      if (trace.announced <= 0 || trace.received < trace.announced) break;
      continue;
    }
    FUZZ_CHECK(payload.size() <= limit, "payload of %zu over the limit %zu", payload.size(), limit);
    FUZZ_CHECK(trace.announced == static_cast<long>(payload.size()) + 1 &&
                   trace.received == trace.announced,
               "announced %ld, received %ld, payload %zu", trace.announced, trace.received,
               payload.size());
    (void)ipserver::ReplyCode(payload);
    if (payload.size() >= 3) {
      for (const std::string& f : ipserver::SplitFields(payload.substr(3))) {
        FUZZ_CHECK(f.size() <= 63, "field of %zu", f.size());
        FUZZ_CHECK(f.find(',') == std::string::npos, "comma in a field");
      }
    }
  }
  return 0;
}
