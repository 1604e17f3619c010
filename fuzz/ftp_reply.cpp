// Fuzz target: the FTP client's reply reader, and the PASV and size parsing of a reply line.
// After one options byte the input is what the server sends on the control connection; the
// reader takes one whole reply after another from a socket until the connection has been
// read to its end, and each reply's last line goes through the PASV port and 150 size
// parsers, as the data transfers use them.
//
// Options byte: bits 0-1 the reply buffer's size (the client's own, or small ones that
// make long lines come in pieces).
#include <sys/ioctl.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "net/ftp_client.h"
#include "support/check.h"
#include "support/socket_peer.h"

namespace {

void CheckClass(int cls, int code) {
  const int hundreds = code / 100;
  int want = net::kReplyNegative;
  if (code > 0 && (hundreds == 1 || hundreds == 2)) want = net::kReplyPositive;
  else if (code > 0 && hundreds == 3) want = net::kReplyIntermediate;
  else if (code > 0 && hundreds == 4) want = net::kReplyTransient;
  FUZZ_CHECK(cls == want || cls == net::kReplyUnreadable, "class %d for code %d", cls, code);
}

void CheckPasv(const char* line) {
  std::string port = "unset";
  const int rc = net::FtpPasvPort(line, &port);
  if (rc != 0) {
    FUZZ_CHECK(rc == -1 && port == "unset", "PASV result %d, port %s", rc, port.c_str());
    return;
  }
  FUZZ_CHECK(!port.empty() && port.find_first_not_of("-0123456789") == std::string::npos,
             "PASV port \"%s\"", port.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const int kLimits[] = {2047, 4, 16, 100};
  int limit = kLimits[0];
  if (size > 0) {
    limit = kLimits[data[0] & 3];
    ++data;
    --size;
  }
  net::FtpTimings timings;
  timings.reply_byte_ms = 1000;  // the bytes are all there; a wait would be a fault
  net::FtpSetTimings(timings);

  fuzz::SocketPeer server(std::string(reinterpret_cast<const char*>(data), size));
  std::vector<char> buf(static_cast<size_t>(limit) + 1);
  for (size_t replies = 0; replies <= size + 1; ++replies) {
    int code = 0;
    const int cls = net::FtpReadReply(server.code_fd(), buf.data(), limit, &code, 0);
    CheckClass(cls, code);
    FUZZ_CHECK(std::memchr(buf.data(), '\0', buf.size()) != nullptr, "reply line not ended");
    CheckPasv(buf.data());
    FUZZ_CHECK(net::FtpReplySize(buf.data()) >= 0, "negative size");
    int pending = 0;
    if (cls == net::kReplyUnreadable || ::ioctl(server.code_fd(), FIONREAD, &pending) != 0 ||
        pending == 0)
      break;
  }
  return 0;
}
