// Fuzz target: the HTTP response header reader. The input is what the web server sends.
// Header lines are read from a socket up to the empty line, each looked at for the headers
// the client takes (Content-Length:, Return-Code:), then the body to the end. The reader
// promises that no byte is lost or read twice: checked whenever every header line of the
// input fits kLineMax, where the lines read must be exactly the input's lines (LF ended, a
// CR before the LF dropped), the empty line where the input has it, and the body the rest.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "http/response.h"
#include "io/socket_transport.h"
#include "support/check.h"
#include "support/socket_peer.h"

namespace {

using http::ResponseReader;

// The header lines of input as the reader should give them, up to and with the empty line,
// and where the body begins. False when some line is longer than a line may be, or the input
// ends inside the headers.
bool ExpectedHeaders(std::string_view input, std::vector<std::string>* lines, size_t* body) {
  size_t pos = 0;
  for (;;) {
    const size_t lf = input.find('\n', pos);
    if (lf == std::string_view::npos) return false;
    std::string_view line = input.substr(pos, lf - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() > ResponseReader::kLineMax) return false;
    lines->emplace_back(line);
    pos = lf + 1;
    if (line.empty()) {
      *body = pos;
      return true;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  fuzz::SocketPeer server(input);
  io::SocketTransport link(server.TakeCodeEnd());
  ResponseReader in(link, 1000);

  std::vector<std::string> lines;
  bool ended = false;  // the empty line came
  std::string line;
  while (in.ReadLine(&line)) {
    FUZZ_CHECK(line.size() <= ResponseReader::kLineMax, "line of %zu", line.size());
    FUZZ_CHECK(line.find('\n') == std::string::npos, "LF inside a line");
    lines.push_back(line);
    if (line.empty()) {
      ended = true;
      break;
    }
    if (http::HeaderIs(line, "Content-Length:")) (void)http::HeaderNumber(line, "Content-Length:");
    if (http::HeaderIs(line, "Return-Code:")) {
      // A value read strictly is the same number the lenient read gives.
      long strict = 0;
      if (http::HeaderNumberStrict(line, "Return-Code:", &strict))
        FUZZ_CHECK(strict == http::HeaderNumber(line, "Return-Code:"), "Return-Code %ld", strict);
    }
  }
  std::string body;
  if (ended) {
    char buf[1000];
    long n;
    while ((n = in.ReadBody(buf, sizeof buf)) > 0) body.append(buf, static_cast<size_t>(n));
    FUZZ_CHECK(n == 0, "the body ended with %ld, not with the connection's end", n);
  }

  std::vector<std::string> want;
  size_t body_at = 0;
  if (ExpectedHeaders(input, &want, &body_at)) {
    FUZZ_CHECK(ended, "the headers did not end at the empty line");
    FUZZ_CHECK(lines == want, "%zu header lines read, the input has %zu", lines.size(),
               want.size());
    FUZZ_CHECK(body == input.substr(body_at), "body of %zu bytes, the input has %zu",
               body.size(), input.size() - body_at);
  }
  return 0;
}
