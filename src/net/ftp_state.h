#pragma once
// The FTP client's own record, shared by its three source files. Everything here is used
// with FtpLock() held.
#include <string>

#include "net/ftp_client.h"

namespace net::ftp {

inline constexpr int kBufferSize = 2048;
// Data moves in larger blocks than replies: the block size is not seen on the wire, and
// each block costs a receive, a write and a progress update.
inline constexpr int kDataBufferSize = 64 * 1024;

struct Conn {
  int control = -1;  // control connection
  int data = -1;     // data connection, or the listening data port of an active transfer
  bool passive = false;
  char reply[kBufferSize + 1] = {};  // the last reply line
  int reply_size = kBufferSize;
  char data_buf[kDataBufferSize] = {};
  int data_size = kDataBufferSize;
  int command_mode = 0;  // 0: PASS and RETR; 1: CIPHER and LIST
  bool connected = false;
  std::string server;  // dotted address of the server, for passive data connections

  // Settings.
  int control_port = 0;
  int fixed_data_port = 0;
  int next_data_port = 8000;
  bool verbose = false;
  FtpTimings timings;

  std::string confirmation;  // at most 31 characters

  // The local file of the running transfer, opened and closed by the whole operations.
  int local_fd = -1;
  bool write_error = false;
};

Conn& State();

// Sends one command line whole. A line whose text (before its final CR LF) holds CR, LF or
// NUL is refused and logged: a name from outside must never become a second command. Lines
// with names are therefore built by concatenation, which keeps a NUL for this test to see.
bool SendLine(const std::string& line);

// The QUIT rule: a reply that could not be read counts as a failure, unless the text read
// before the failure begins with "QUIT".
bool Unreadable(int reply_class);

// Reads a reply on the control connection into the reply buffer; *code starts at 0.
int ReadControlReply(int* code, int tag);

}  // namespace net::ftp
