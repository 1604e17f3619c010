#pragma once
// Requests and replies on either connection, over the shared packet code: a reply carries
// the sequence byte of the request it answers.
#include <string>

namespace dockipd {

struct Request {
  unsigned char sequence = 0;
  std::string payload;
};

// Waits without limit for the next request (a command connection may idle for hours
// between a terminal's calls; Stop wakes the wait). 0, or the packet layer's result:
// kPacketNothing when the peer closed, kPacketShort for a broken packet.
int ReadRequest(int sock, Request* request);

// False when the send failed.
bool SendReply(int sock, unsigned char sequence, const std::string& payload);

// The three-digit code of a payload, or -1 when it does not begin with three digits.
int RequestCode(const std::string& payload);

}  // namespace dockipd
