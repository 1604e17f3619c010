/*
 * Builds the command packets that go out and takes apart the bytes that come back. FrameCommand
 * and ParseReply share Checksum, and both leave the lead byte out of the sum. ParseReply sorts a
 * reply by its form alone; ReplySucceeded then judges what it means.
 */
#include "dockterm/packet.h"

namespace dockterm {

unsigned char Checksum(std::string_view bytes) {
  unsigned char sum = 0;
  for (char c : bytes) sum = static_cast<unsigned char>(sum + static_cast<unsigned char>(c));
  return sum;
}

std::string FrameCommand(std::string_view body) {
  std::string packet;
  packet.reserve(body.size() + 2);
  packet.push_back(static_cast<char>(kStx));
  packet.append(body);
  packet.push_back(static_cast<char>(Checksum(body)));
  return packet;
}

bool OpensTransfer(std::string_view body) {
  std::string_view verb = body.substr(0, body.find(','));
  for (std::string_view keyword : {"SEND", "RECV", "DBIN"}) {
    // A prefix test, so a longer verb such as "SENDX" counts too.
    if (verb.starts_with(keyword)) return true;
  }
  return false;
}

Reply ParseReply(std::string_view bytes) {
  Reply reply;
  reply.bytes = bytes;
  if (bytes.empty()) return reply;
  auto lead = static_cast<unsigned char>(bytes.front());
  // Either byte must stand alone; with more bytes behind it the reply is garbled.
  if ((lead == kCan || lead == kNak) && bytes.size() == 1) {
    reply.kind = lead == kCan ? Reply::Kind::kCan : Reply::Kind::kNak;
    reply.lead = lead;
    return reply;
  }
  // A lead byte that carries a status needs at least the digit and the checksum after it.
  if ((lead == kStx || lead == kAck) && bytes.size() >= 3) {
    reply.kind = Reply::Kind::kPacket;
    reply.lead = lead;
    reply.status = bytes[1];
    // For 02 30 4F 4B CA the status is "0", the text "OK", and the expected sum 30+4F+4B = CA.
    reply.text = bytes.substr(2, bytes.size() - 3);
    reply.checksum = static_cast<unsigned char>(bytes.back());
    reply.expected = Checksum(bytes.substr(1, bytes.size() - 2));
    return reply;
  }
  reply.kind = Reply::Kind::kGarbled;
  return reply;
}

bool ReplySucceeded(const Reply& reply) {
  if (reply.kind != Reply::Kind::kPacket || !reply.checksum_ok()) return false;
  return (reply.lead == kStx && reply.status == '0') ||
         (reply.lead == kAck && reply.status == '8');
}

}  // namespace dockterm
