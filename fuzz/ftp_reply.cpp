// Fuzz target: the FTP client's reply reader, and the PASV and size parsing of a reply line.
// After one options byte the input is what the server sends on the control connection; the
// reader takes one whole reply after another from a socket until the connection has been
// read to its end, and each reply's last line goes through the PASV port and 150 size
// parsers, as the data transfers use them.
//
// Options byte: no longer read (the reader's line size is fixed); it stays so that the
// corpus keeps its meaning.
#include <sys/ioctl.h>
#include <unistd.h>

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
  if (size > 0) {
    ++data;
    --size;
  }
  fuzz::SocketPeer server(std::string(reinterpret_cast<const char*>(data), size));
  // The reader's transport takes a descriptor of its own; the peer keeps server.code_fd().
  io::SocketTransport control(base::UniqueFd(::dup(server.code_fd())));
  std::string pending, line;
  for (size_t replies = 0; replies <= size + 1; ++replies) {
    int code = 0;
    // The bytes are all there; a wait of a second would be a fault.
    const int cls = net::FtpReadReply(control, pending, &line, &code, 0, 1000,
                                      base::Deadline::In(5000));
    CheckClass(cls, code);
    FUZZ_CHECK(line.size() <= 2047, "reply line of %zu bytes", line.size());
    CheckPasv(line.c_str());
    FUZZ_CHECK(net::FtpReplySize(line) >= 0, "negative size");
    int waiting = 0;
    if (cls == net::kReplyUnreadable ||
        (pending.empty() && (::ioctl(server.code_fd(), FIONREAD, &waiting) != 0 || waiting == 0)))
      break;
  }
  return 0;
}
