#pragma once
// The terminal's half of the conversation: send something, read what the PC answers, show it.
// Every exchange the simulator makes (a command packet, raw bytes, an ACK, and later the
// transfers that follow SEND, RECV and DBIN) goes through one Terminal, which owns the
// output so that replies, notes and hex dumps come out in one consistent form.
#include <cstdio>
#include <string>
#include <string_view>

#include "dockterm/line.h"
#include "dockterm/outcome.h"
#include "dockterm/packet.h"
#include "dockterm/xmodem.h"

namespace dockterm {

struct TerminalSettings {
  int timeout_ms = 10000;      // wait for a reply's first byte
  int gap_ms = 300;            // silence that ends a reply
  bool ack_transfers = false;  // answer ACK after a success reply that opens a transfer
  bool verbose = false;        // hex dump of every byte out and in (a line a block in transfers)
  XmodemSettings xmodem;       // how send, dbin and recv run the block protocol
};

// More than the PC ever sends in one reply (512 bytes), so that a line that streams
// garbage still ends a read.
inline constexpr size_t kMaxReplyBytes = 4096;

class Terminal {
 public:
  // Replies and notes go to out, diagnostics and hex dumps to diag.
  Terminal(Line& line, const TerminalSettings& settings, std::FILE* out, std::FILE* diag)
      : line_(line), settings_(settings), out_(out), diag_(diag) {}

  // Sends one command packet (STX, body, checksum), reads and prints its reply. kOk for a
  // success reply, kFailed for any other reply. The reply is handed back when asked for,
  // for callers that go on with a transfer.
  Outcome Command(std::string_view body, Reply* reply = nullptr);

  // The same without the ACK: for the transfer commands, which send their own ACK once they
  // have checked the reply, whatever --ack says.
  Outcome Request(std::string_view body, Reply* reply = nullptr);

  // Sends bytes as they are and prints whatever comes back, which may be nothing; only a
  // line error makes this fail.
  Outcome Raw(std::string_view bytes);

  // Sends one ACK byte, as the terminal does to start the transfer after a reply.
  Outcome Ack();

  // One line on the output, flushed, so that a reader sees each step as it happens.
  void Print(std::string_view text);

  Line& line() { return line_; }
  const TerminalSettings& settings() const { return settings_; }
  std::FILE* diag() const { return diag_; }

 private:
  // Sends bytes, then reads one reply and prints it. False when the line failed (already
  // reported).
  bool Exchange(std::string_view bytes, Reply* reply);
  bool Send(std::string_view bytes);
  // Dumps a read's bytes in verbose mode and reports a hang-up or device error. False when
  // the line is gone.
  bool Received(const ReadResult& read);
  void Dump(std::string_view direction, std::string_view bytes);
  void Diag(const std::string& text);

  Line& line_;
  TerminalSettings settings_;
  std::FILE* out_;
  std::FILE* diag_;
};

}  // namespace dockterm
