#include "http/request.h"

#include "base/strprintf.h"
#include "net/resolve.h"

namespace http {
namespace {

// The bytes that would change how the server reads the request line: a blank ends the path,
// "&" starts the next value, "#" and "?" a fragment or a query, "%" an escape; control bytes
// and bytes above 0x7E are no text of a request line. Servers take every other byte as it
// stands (":", "\\", "$", "@", "=", "+" and the like in names and user ids).
bool MustEncode(unsigned char c) {
  return c <= 0x20 || c >= 0x7F || c == '&' || c == '#' || c == '?' || c == '%';
}

// The command number of the KRV-CMD line.
int CommandNumber(int code) {
  // Codes 1 and 2 swap numbers and the three two-step uploads share 3; codes from 5 up go out
  // unchanged.
  switch (code) {
    case 1: return 2;
    case 2: return 1;
    case 3: case 4: case 33: return 3;
    default: return code;
  }
}

std::string RequestLine(const RequestValues& v, Step step) {
  const std::string user = EncodeValue(v.user);
  const std::string remote = EncodeValue(v.remote);
  const std::string local = EncodeValue(v.local);
  const char* method = v.code == 1 || v.code == 2 ? "GET" : "POST";
  std::string path;
  switch (v.code) {
    case 1: path = "/dir=" + remote; break;
    case 2: path = "/file=" + remote; break;
    // For codes 3, 4 and 33 the step picks the path: kOpen starts the upload, any other step names
    // the target.
    case 3: path = step == Step::kOpen ? "/openx=" + remote : "/order=" + remote; break;
    case 4: path = step == Step::kOpen ? "/open=" + remote : "/file=" + remote; break;
    case 33: path = step == Step::kOpen ? "/openy=" : "/order=" + remote; break;
    case 5: path = "/copy=" + local + "&target=" + remote; break;
    case 6: path = "/append=" + local + "&target=" + remote; break;
    case 7: path = "/delete=" + local; break;
    case 8: path = "/exec=" + local; break;
    default: break;
  }
  return std::string(method) + " " + path + "&userid=" + user + " HTTP/1.1\r\n";
}

}  // namespace

std::string EncodeValue(const std::string& value) {
  std::string out;
  out.reserve(value.size());
  for (unsigned char c : value) {
    if (MustEncode(c))
      out += base::StrPrintf("%%%02X", c);
    else
      out += static_cast<char>(c);
  }
  return out;
}

bool HasControlByte(const std::string& value) {
  for (unsigned char c : value)
    if (c < 0x20 || c == 0x7F) return true;
  return false;
}

std::string BuildRequest(const RequestValues& v, Step step, long body_length) {
  std::string r = RequestLine(v, step);
  // An IPv6 address stands in brackets in a Host header, as in a URL.
  r += "Host: " + net::BracketHost(v.host_address) + " \r\n";
  r += "User-Agent: vrq 1.00 \r\n";
  if (v.code == 8 && !v.remote.empty()) r += "Exec-Parms: " + v.remote + " \r\n";
  r += base::StrPrintf("KRV-CMD: %d \r\n", CommandNumber(v.code));
  if (step == Step::kOpen) r += "Connection: multi\r\n";
  if (step == Step::kBody) r += base::StrPrintf("Content-Length: %ld \r\n", body_length);
  r += "\r\n";
  return r;
}

}  // namespace http
