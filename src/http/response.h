#pragma once
// Reads a response from the connection: header lines one at a time, then the body. Headers
// are read through a buffer rather than one byte per receive; the body's first bytes may
// already be in it, and they are handed out first, so no byte is lost or read twice.
// Every receive goes through the connection's transport: timeout_ms bounds each one, and the
// transport's own bound, rate floor and wake end it too.
#include <cstddef>
#include <string>

#include "io/socket_transport.h"

namespace http {

class ResponseReader {
 public:
  ResponseReader(io::SocketTransport& in, int timeout_ms) : in_(in), timeout_ms_(timeout_ms) {}

  // The next header line without its LF and CR. false when the connection ended (or a receive
  // failed) before a line feed, or when the response's lines together have passed
  // kHeadMax. A line longer than kLineMax comes in pieces, each a line; a line of just
  // kLineMax characters is one line.
  bool ReadLine(std::string* line);
  // Up to size body bytes: what the buffer holds, else one receive. 0 when the connection
  // ended, -1 when a receive failed, timed out or was ended by the wake.
  long ReadBody(char* buf, size_t size);

  static constexpr size_t kLineMax = 2047;
  // The most header bytes a response may have, so that a server sending header lines without
  // end (or one endless line, which comes in pieces) cannot hold the client.
  static constexpr size_t kHeadMax = 64 * 1024;

 private:
  bool Fill();
  // After a piece of kLineMax characters: takes the line's end when it follows.
  void EndFullLine(std::string* line);
  // One receive of at most size bytes: what came, 0 at the end of the stream, -1 for a
  // failure of any kind.
  long Receive(char* buf, size_t size);
  io::SocketTransport& in_;
  int timeout_ms_;
  char buf_[8192];
  size_t start_ = 0, end_ = 0;
  size_t head_taken_ = 0;  // header bytes handed out as lines so far
};

// The value of a header when line begins with name (letter case ignored): the decimal number
// after it, for the number-valued headers.
bool HeaderIs(const std::string& line, const char* name);
long HeaderNumber(const std::string& line, const char* name);
// The header's value read strictly as a whole number: blanks after the colon (they belong to
// the header, as do blanks after the value), an optional sign, then decimal digits to the end
// of the value. false, with *value untouched, for anything else: an empty value, a letter or
// a second number after the digits, or a number past the range of long.
bool HeaderNumberStrict(const std::string& line, const char* name, long* value);

}  // namespace http
