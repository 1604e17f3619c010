#include "dockterm/terminal.h"

#include <cerrno>
#include <cstring>

#include "base/strprintf.h"
#include "dockterm/report.h"

namespace dockterm {

Outcome Terminal::Command(std::string_view body, Reply* reply_out) {
  Outcome outcome = Request(body, reply_out);
  if (outcome != Outcome::kOk) return outcome;
  // Only a reply that opens a transfer is followed by an ACK: anywhere else the PC would take
  // the lone byte for a packet without STX and answer NAK into the next exchange.
  if (settings_.ack_transfers && OpensTransfer(body)) return Ack();
  return Outcome::kOk;
}

Outcome Terminal::Request(std::string_view body, Reply* reply_out) {
  if (body.size() > kMaxBody) {
    Diag(base::StrPrintf("a packet body holds at most %zu bytes, this one has %zu (raw sends "
                         "longer ones)",
                         kMaxBody, body.size()));
    return Outcome::kUsage;
  }
  Reply reply;
  if (!Exchange(FrameCommand(body), &reply)) return Outcome::kLineError;
  if (reply_out) *reply_out = reply;
  if (reply.kind == Reply::Kind::kNone) return Outcome::kNoReply;
  if (!ReplySucceeded(reply)) return Outcome::kFailed;
  return Outcome::kOk;
}

Outcome Terminal::Raw(std::string_view bytes) {
  Reply reply;
  return Exchange(bytes, &reply) ? Outcome::kOk : Outcome::kLineError;
}

Outcome Terminal::Ack() {
  const char ack = static_cast<char>(kAck);
  if (!Send(std::string_view(&ack, 1))) return Outcome::kLineError;
  Print("sent ACK");
  return Outcome::kOk;
}

void Terminal::Print(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), out_);
  std::fputc('\n', out_);
  std::fflush(out_);
}

bool Terminal::Exchange(std::string_view bytes, Reply* reply) {
  // Bytes that came after the previous reply ended would otherwise be taken for the start of
  // this one. They are shown, not dropped silently: they mean the PC said more than expected.
  ReadResult late = line_.Read(kMaxReplyBytes, 0, 0);
  if (!late.bytes.empty()) Print("late bytes=\"" + Escape(late.bytes) + "\"");
  if (!Received(late)) return false;
  if (!Send(bytes)) return false;
  ReadResult read = line_.Read(kMaxReplyBytes, settings_.timeout_ms, settings_.gap_ms);
  *reply = ParseReply(read.bytes);
  bool line_ok = Received(read);
  // Whatever came before a hang-up is still worth showing.
  if (line_ok || !read.bytes.empty()) Print(FormatReply(*reply));
  return line_ok;
}

bool Terminal::Send(std::string_view bytes) {
  Dump("out", bytes);
  int err = line_.WriteAll(bytes);
  if (err != 0) {
    Diag(WriteTrouble(line_.path(), err));
    return false;
  }
  return true;
}

bool Terminal::Received(const ReadResult& read) {
  Dump("in ", read.bytes);
  switch (read.end) {
    case ReadEnd::kHangup:
      Diag(base::StrPrintf("%s hung up", line_.path().c_str()));
      return false;
    case ReadEnd::kError:
      Diag(base::StrPrintf("read from %s failed: %s", line_.path().c_str(),
                           std::strerror(read.error)));
      return false;
    case ReadEnd::kQuiet:
    case ReadEnd::kTimeout:
    case ReadEnd::kFull:
      break;
  }
  return true;
}

void Terminal::Dump(std::string_view direction, std::string_view bytes) {
  if (!settings_.verbose || bytes.empty()) return;
  std::string label = "dockterm: " + std::string(direction);
  std::fputs(HexDump(label, bytes).c_str(), diag_);
  std::fflush(diag_);
}

void Terminal::Diag(const std::string& text) {
  std::fprintf(diag_, "dockterm: %s\n", text.c_str());
  std::fflush(diag_);
}

}  // namespace dockterm
