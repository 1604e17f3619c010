#pragma once
// The command line of dockipd. "--name VALUE" and "--name=VALUE" both work; there are no
// positional arguments.
#include <string>
#include <string_view>
#include <vector>

namespace dockipd {

struct Options {
  bool help = false;
  bool show_version = false;  // --version: print it and end
  std::string root;                  // the served tree (required)
  std::string listen = "127.0.0.1";  // numeric IPv4 or IPv6 address to listen on
  int port = 5000;                   // 0: the kernel chooses
  bool stream = true;                // false: packet mode ("099" answered without "V")
  char version = '2';                // the digit after "V" in stream mode
  std::vector<std::string> users;    // empty: any non-empty user name may log in
  int load_pace_ms = 1000;           // how long a load answer waits before "888"
  int block = 1020;                  // file bytes in a packet-mode download block
  int timeout_ms = 30000;            // each raw upload receive; a data connection's accept
  std::string tls_cert, tls_key;     // both: every connection in TLS; neither: plain
};

// Exit statuses.
inline constexpr int kExitOk = 0;
inline constexpr int kExitTrouble = 1;  // cannot start: root, listen address, kernel
inline constexpr int kExitUsage = 2;    // a bad command line

// False with a message for the user when the arguments do not make a valid call.
bool ParseArgs(const std::vector<std::string_view>& args, Options* options, std::string* error);

// The --help text.
extern const char kUsage[];

}  // namespace dockipd
