#pragma once
// A network serial port of the tests' own on 127.0.0.1: Telnet with the COM-PORT-OPTION,
// for what a pseudo-terminal behind a real device server cannot show: the modem lines
// (carrier on demand, the DTR the client set), a server that never acknowledges a setting or
// sets another value, notifications between data bytes, commands split across reads, and
// refusals of the options. Its Telnet parsing is its own (not the program's), so that the
// two sides check each other.
//
// One connection at a time; when the client goes, the next connection is served afresh
// (the modem state stays). Everything the client sent is recorded: its option verbs as
// "WILL 44", "DO 0", its COM-PORT commands as "SET-BAUDRATE 9600", "SET-CONTROL 9" (the
// value as a number, big-endian), and its data bytes after Telnet decoding.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "base/unique_fd.h"
#include "support/scripted_server.h"

namespace testing_support {

struct Rfc2217Behaviour {
  bool refuse_comport = false;  // DONT COM-PORT-OPTION
  bool refuse_binary = false;   // DONT and WONT BINARY
  bool silent = false;          // answers no option at all
  std::set<int> never_ack = {}; // COM-PORT commands (1..12) it never answers
  int answer_baud = 0;          // when set, the baud rate it claims whatever was asked
  std::string greeting = {};    // raw bytes sent on each connection before anything else
  bool echo = false;            // data that comes goes back (through SendData's rules)
  // Sends: each raw send goes out in pieces of split bytes (0: whole), pace_ms apart, so
  // that IAC sequences arrive split across the client's reads.
  size_t split = 0;
  int pace_ms = 0;
  bool notify_between_bytes = false;  // a NOTIFY-MODEMSTATE after every data byte sent
};

class Rfc2217Server : public ScriptedServer {
 public:
  explicit Rfc2217Server(Rfc2217Behaviour behaviour = {});
  ~Rfc2217Server();

  int port() const { return port_; }

  // Data to the client, 0xFF doubled, by the behaviour's split and notification rules. False
  // when no client is connected or it went.
  bool SendData(const std::string& bytes);
  // Bytes as they are (hand-made commands, a lone IAC).
  bool SendRaw(const std::string& bytes);
  // The modem lines (RFC 2217's high nibble: 0x80 carrier, 0x40 ring, 0x20 DSR, 0x10 CTS).
  // A change is reported to a connected client whose mask asks for one of the changed lines.
  void SetModemState(uint8_t lines);
  // Ends the current connection with a reset, as a device server that went away.
  void Drop();

  // The records (copies, safe while the client runs).
  std::vector<std::string> Commands();  // COM-PORT commands in order
  std::vector<std::string> Options();   // option verbs in order
  std::string Received();               // data bytes
  int dtr();  // -1 never set, else 0 or 1
  int rts();
  int connections();
  // Waits until cond (which may call the records' accessors) holds; false after timeout_ms.
  bool WaitFor(const std::function<bool()>& cond, int timeout_ms = 10000);
  bool WaitForCommand(const std::string& command, int timeout_ms = 10000);
  bool WaitForReceived(size_t count, int timeout_ms = 10000);

 private:
  void Serve(int sock);
  void Parse(int sock, const uint8_t* data, size_t n);
  void OnCommand(int sock, uint8_t code, const std::vector<uint8_t>& value);
  bool SendPieces(int sock, const std::string& raw);
  std::string Notification();  // needs lock_

  Rfc2217Behaviour behaviour_;
  base::UniqueFd listener_;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<bool> drop_{false};
  std::mutex send_lock_;  // whole sends of the two threads do not interleave
  // Guarded by lock_:
  int sock_ = -1;
  std::vector<std::string> commands_;
  std::vector<std::string> options_;
  std::string received_;
  int dtr_ = -1;
  int rts_ = -1;
  int connections_ = 0;
  uint8_t mask_ = 0;
  uint8_t lines_ = 0;
  // The parser's state (the script's thread only).
  int state_ = 0;
  uint8_t verb_ = 0;
  std::vector<uint8_t> sub_;
};

}  // namespace testing_support
