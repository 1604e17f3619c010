// The command loop of one call. The terminal always speaks first: every packet gets exactly
// one reply (or none, for CAN and "+++"), written in one write after a fixed 20 ms pause.
#include "protocol/call.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "base/strprintf.h"
#include "config/log.h"
#include "config/settings.h"
#include "config/startup.h"
#include "protocol/call_number.h"
#include "protocol/handlers.h"
#include "protocol/secrets.h"
#include "io/line.h"
#include "serial/find_nocase.h"
#include "ui/requests.h"
#include "ui/window.h"

namespace protocol {
namespace {

constexpr int kPacketMax = 128;

void Status(const std::string& text) {
  if (ui::Window* w = ui::MainWindow()) w->SetText(ui::kStatusBox, text);
}


// The lead byte is shown as a signed byte, as the log always has ("ffffff80").
int SignedByte(uint8_t b) { return static_cast<int>(static_cast<int8_t>(b)); }

// Text up to the first NUL byte, as the log shows received bytes.
std::string_view CText(const uint8_t* p, int n) {
  if (n <= 0) return {};
  const char* s = reinterpret_cast<const char*>(p);
  size_t len = strnlen(s, static_cast<size_t>(n));
  return std::string_view(s, len);
}

void SendReply(Call& call) {
  std::string wire = FrameReply(call.reply);
  int count = static_cast<int>(wire.size());
  const std::string& body = call.reply.body;
  if (config::Verbose())
    config::LogEventF(config::kSeverityInfo, count, "Bytes Out[%d] STX[%x] %s", count,
                      SignedByte(call.reply.lead), body.c_str());
  else if (!body.empty() && body[0] == '1')
    config::LogEventF(config::kSeverityInfo, count, "Error Out[%d] STX[%x] %s", count,
                      SignedByte(call.reply.lead), body.c_str());
  std::this_thread::sleep_for(std::chrono::milliseconds(call.timings.call.reply_pause_ms));
  call.line.Write(reinterpret_cast<const uint8_t*>(wire.data()), count);
}

// The verbose line of one read. A read that filled the buffer may be cut from a longer
// packet (its checksum says nothing: the byte it is taken from may match by chance); when
// that packet holds a secret, the reads that continue it are masked too.
void LogBytesIn(SecretSpan& span, const uint8_t* buf, int n) {
  const bool full = n >= kPacketMax;
  const std::string_view bytes(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
  if (buf[0] != kStx && span.Pending()) {
    const SecretSpan::Shown shown = span.Continue(bytes, full);
    if (config::Verbose())
      config::LogInfo("Bytes In[%d] STX[%x] %s", n, shown.lead, shown.text.c_str());
    return;
  }
  if (buf[0] == kStx)
    span.Begin(bytes.substr(1), full);
  if (config::Verbose())
    config::LogInfo("Bytes In[%d] STX[%x] %s", n, SignedByte(buf[0]),
                      MaskBody(CText(buf + 1, n - 2)).c_str());
}

// The terminal's answer to a reply that announced a transfer: one read of at most 128 bytes
// that goes on until the line is quiet, of which the first byte decides (ACK: the transfer
// runs) and the rest is thrown away. The read ends on its first byte wherever the rest cannot
// change what happens, instead of always waiting for the quiet:
// - an upload (SEND, DBIN): the rest is read and thrown away during the pause before the
//   first start byte, which counts from the ACK;
// - a fetch (RECV): a terminal sends its XMODEM start byte ("C" or NAK) right behind the
//   ACK; with it the read ends, since the sender throws away whatever has come before every
//   block it sends. With nothing behind the ACK for the quiet time, the sender waits for the
//   start byte itself, as before. Any other byte behind the ACK: the rest is read as ever.
// True when the transfer is to run; *start gets the start byte that came with the ACK, *acked
// the time the ACK came.
bool ReadAck(Call& call, uint8_t* ack, int* start, std::chrono::steady_clock::time_point* acked) {
  const int read_ms = call.timings.call.read_ms;
  if (call.line.Read(ack, 1, read_ms) < 1) return false;
  *acked = std::chrono::steady_clock::now();
  if (ack[0] != kAck || call.transfer != TransferKind::kRecv) {
    call.line.ReadOn(ack + 1, kPacketMax - 1, read_ms);
    return ack[0] == kAck;
  }
  if (call.line.ReadOn(ack + 1, 1, read_ms) < 1) return true;
  if (ack[1] == 'C' || ack[1] == kNak) {
    *start = ack[1];
    return true;
  }
  call.line.ReadOn(ack + 2, kPacketMax - 2, read_ms);
  return true;
}

// Answers one packet and runs the transfer it announced. False when the packet is to be
// passed over without a reply and without touching the status box ("+++").
bool HandlePacket(Call& call, SecretSpan& span, uint8_t* buf, int n) {
  call.reply = Reply{};
  call.quiet = 0;
  call.transfer = TransferKind::kNone;
  LogBytesIn(span, buf, n);

  if (buf[0] == kStx) {
    call.reply.lead = kCan;
    if (PacketChecksum(buf + 1, n - 2) != buf[n - 1]) {
      call.reply.Set('1', "CHECK SUM ERROR");
    } else {
      buf[n - 1] = 0;
      ParseFields(CText(buf + 1, n - 1), call.fields);
      long number = CurrentCallNumber();
      Status(number != 0 ? base::StrPrintf("CALL:%ld", number) : std::string("ACTIVE"));
      if (!config::Verbose()) {
        Fields shown = MaskFields(call.fields);
        config::LogInfo("%s %s %s", shown[0].c_str(),
                          shown[1].c_str(), shown[2].c_str());
      }
      Dispatch(call);
    }
  } else {
    // Text tests see the bytes up to the first NUL, as every text test of a read does.
    std::string_view text = CText(buf, n);
    if (buf[0] == kCan) return true;  // no reply
    if (text.find("+++") != std::string_view::npos) return false;
    if (serial::find_nocase(text, "NO CARRIER") == 0) {
      config::LogInfo("CALL ENDED");
      call.transfer = TransferKind::kNone;
      call.result = kCallEnded;
    }
    call.reply.lead = kNak;
  }
  SendReply(call);

  if (call.transfer != TransferKind::kNone) {
    // From the reply that announced it to its end, a transfer is not cut short by a stop.
    io::WakeOff whole(call.line);
    uint8_t ack[kPacketMax + 1];
    int start = -1;
    std::chrono::steady_clock::time_point acked;
    if (ReadAck(call, ack, &start, &acked)) RunTransfer(call, start, acked);
  }
  return true;
}

}  // namespace

std::string FrameReply(const Reply& reply) {
  std::string wire(1, static_cast<char>(reply.lead));
  if (reply.body.empty()) return wire;
  wire += reply.body;
  wire += static_cast<char>(PacketChecksum(reinterpret_cast<const uint8_t*>(reply.body.data()),
                                           static_cast<long>(reply.body.size())));
  return wire;
}

int DoCall(io::Line& line, const config::Settings& settings,
           const LineTimings& timings, const CommandTable& commands, LineClients* clients) {
  Call call(settings, timings, line, commands, clients);
  SecretSpan span;
  config::LogInfo("READY..");
  Status("READY     ");
  for (;;) {
    uint8_t buf[kPacketMax + 1];
    int n = line.Read(buf, kPacketMax, timings.call.read_ms);
    if (n == 0) {
      // A device that reports an error or hang-up (a cradle unplugged) would read as endless
      // silence; end the call instead of spinning on it.
      if (line.lost()) {
        config::LogEventF(config::kSeverityError, line.lost_errno(), "LINE LOST: %s",
                          line.lost_errno() > 0 ? std::strerror(line.lost_errno()) : "device gone");
        return kCallEnded;
      }
      if (ui::ProcessRequests().stop.load()) return kCallStopped;
      // A whole read without a packet: the terminal is not exchanging commands, so a restart
      // asked for (SIGHUP) may end the call here. A modem call runs until it is hung up.
      if (ui::ProcessRequests().reload.load() && !settings.modemline) return kCallStopped;
      if (settings.modemline && ++call.quiet > timings.call.quiet_reads_max) {
        config::LogInfo("ERROR CALL LOST");
        return kCallEnded;
      }
      continue;
    }
    if (!HandlePacket(call, span, buf, n)) continue;
    Status("READY");
    if (call.result != 0) return call.result;
  }
}

}  // namespace protocol
