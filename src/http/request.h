#pragma once
// The request texts of the HTTP command client, built exactly as the servers expect them:
// request line, Host, User-Agent, then the lines of the operation, then the empty line.
#include <string>

namespace http {

// A value for the request path as the terminal sent it, but for the bytes that would change
// how the request line is read: blank, "&", "#", "?", "%", control bytes and bytes above 0x7E
// become %XX.
std::string EncodeValue(const std::string& value);
// True when the value holds a byte below 0x20 or 0x7F: such a value is never sent.
bool HasControlByte(const std::string& value);

struct RequestValues {
  std::string host_address;  // this PC's address, for the Host line ("" when unknown)
  std::string user;
  std::string local;   // codes 5 to 8: a name on the server
  std::string remote;
  int code = 0;
};

enum class Step { kOnly, kOpen, kBody };

// The request of an operation, or of one step of an upload. body_length is the Content-Length
// of the body step.
std::string BuildRequest(const RequestValues& v, Step step, long body_length = 0);

}  // namespace http
