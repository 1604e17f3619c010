#include "dockipd/options.h"

#include <arpa/inet.h>

#include "dockipd/sockets.h"

#include <charconv>

namespace dockipd {

// The defaults and ranges here are plain text: the defaults repeat the initialisers in Options,
// and the ranges repeat the limits in ApplyValue, so a change to either needs one here too.
const char kUsage[] = R"(Usage: dockipd --root DIR [options]

Serves the directory tree DIR to dockrun's IP server client over TCP: logins, file
uploads and downloads in stream or packet mode, directory change and listing, delete,
copy, append, the copy call (and its data-bin form), and program loads. Every name a
client gives is kept inside DIR. One line per event goes to standard error; once the
server listens it prints "PORT <n>" on standard output.

Options:
  --root DIR        the served tree (required)
  --listen ADDR     IPv4 or IPv6 address to listen on (default 127.0.0.1; 0.0.0.0:
                    every IPv4 address; ::1 the IPv6 loopback; ::, every address of
                    both families)
  --port N          TCP port (default 5000; 0: the kernel chooses one)
  --mode MODE       stream (default): "099" is answered "000V<version>", so clients
                    send and fetch files as raw byte streams; packet: "099" is
                    answered "000" and files move in packets
  --stream-version D
                    the version digit of stream mode, 1 to 9 (default 2); clients
                    use the data-bin upload ("540", "252") from version 2 on
  --user NAME       allow this user name to log in (repeat for more); without it,
                    any non-empty user name may
  --load-pace MS    how long the answer to a load request or poll waits for the
                    program before answering "888" (still running), 0 to 29999
                    (default 1000; the client waits 30 s for each answer)
  --block N         file bytes per packet-mode download block, 1 to 1020
                    (default 1020)
  --timeout MS      the wait for each receive of a raw upload, and for the client's
                    data connection after "150", 1 to 3600000 (default 30000)
  --tls-cert FILE   serve every connection in TLS with this PEM certificate (chain);
  --tls-key FILE    and its PEM key (both or neither)
  --help            this text
  --version         the program's version

Exit status: 0 after SIGTERM or SIGINT; 1 when the server cannot start (DIR cannot
be opened, the address cannot be bound, the kernel has no openat2); 2 for a bad
command line. See docs/dockipd.md for the reply codes and the rules for names.
)";

namespace {

// Accepts plain decimal digits only. The first-character test is needed because from_chars would
// take a leading minus; comparing end with the end of the text refuses trailing characters. "080"
// gives 80, while "-5", "80x" and, for a port, "70000" fail and leave *value alone.
bool ParseNumber(std::string_view text, long min, long max, long* value) {
  if (text.empty() || text.front() < '0' || text.front() > '9') return false;
  long v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || v < min || v > max) return false;
  *value = v;
  return true;
}

bool NeedsValue(std::string_view name) {
  for (std::string_view n : {"--root", "--listen", "--port", "--mode", "--stream-version", "--user",
                             "--load-pace", "--block", "--timeout", "--tls-cert", "--tls-key"})
    if (name == n) return true;
  return false;
}

// A numeric option within its range, or a message naming the range.
bool Number(std::string_view name, std::string_view value, long min, long max, const char* unit,
            int* out, std::string* error) {
  long n = 0;
  if (!ParseNumber(value, min, max, &n)) {
    *error = std::string(name) + " takes " + unit + ", " + std::to_string(min) + " to " +
             std::to_string(max) + " (got '" + std::string(value) + "')";
    return false;
  }
  *out = static_cast<int>(n);
  return true;
}

bool ApplyValue(std::string_view name, std::string_view value, Options* options,
                std::string* error) {
  if (name == "--root") {
    if (value.empty()) {
      *error = "--root needs a directory";
      return false;
    }
    options->root = value;
  } else if (name == "--listen") {
    sockaddr_storage addr{};
    socklen_t len = 0;
    if (!ParseAddress(std::string(value), 0, &addr, &len)) {
      *error = "--listen takes a numeric IPv4 or IPv6 address such as 127.0.0.1 or ::1 (got '" +
               std::string(value) + "')";
      return false;
    }
    options->listen = value;
  } else if (name == "--port") {
    return Number(name, value, 0, 65535, "a port number", &options->port, error);
  } else if (name == "--mode") {
    if (value != "stream" && value != "packet") {
      *error = "--mode takes stream or packet (got '" + std::string(value) + "')";
      return false;
    }
    options->stream = value == "stream";
  } else if (name == "--stream-version") {
    if (value.size() != 1 || value[0] < '1' || value[0] > '9') {
      *error = "--stream-version takes one digit, 1 to 9 (got '" + std::string(value) + "')";
      return false;
    }
    options->version = value[0];
  } else if (name == "--user") {
    if (value.empty()) {
      *error = "--user needs a name (an empty user name never logs in)";
      return false;
    }
    options->users.emplace_back(value);
  } else if (name == "--tls-cert" || name == "--tls-key") {
    if (value.empty()) {
      *error = std::string(name) + " needs a PEM file";
      return false;
    }
    (name == "--tls-cert" ? options->tls_cert : options->tls_key) = value;
  } else if (name == "--load-pace") {
    // The client gives up on an answer after 30 s; a pace near that would lose every poll.
    return Number(name, value, 0, 29999, "milliseconds", &options->load_pace_ms, error);
  } else if (name == "--block") {
    // The client's download buffer holds 1020 file bytes after the three-digit code.
    return Number(name, value, 1, 1020, "a byte count", &options->block, error);
  } else {
    return Number(name, value, 1, 3600000, "milliseconds", &options->timeout_ms, error);
  }
  return true;
}

}  // namespace

bool ParseArgs(const std::vector<std::string_view>& args, Options* options, std::string* error) {
  Options parsed;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (!arg.starts_with("--")) {
      *error = "unexpected argument '" + std::string(arg) + "' (the tree is given by --root)";
      return false;
    }
    const std::string_view name = arg.substr(0, arg.find('='));
    const bool inline_value = name.size() < arg.size();
    if (NeedsValue(name)) {
      std::string_view value;
      if (inline_value) {
        value = arg.substr(name.size() + 1);
      } else if (i + 1 < args.size()) {
        value = args[++i];
      } else {
        *error = std::string(name) + " needs a value";
        return false;
      }
      if (!ApplyValue(name, value, &parsed, error)) return false;
    } else if (name == "--help" && !inline_value) {
      parsed.help = true;
    } else if (name == "--version" && !inline_value) {
      parsed.show_version = true;
    } else {
      *error = name == "--help" || name == "--version"
                   ? std::string(name) + " takes no value"
                   : "unknown option " + std::string(arg);
      return false;
    }
  }
  if (!parsed.help && !parsed.show_version && parsed.root.empty()) {
    *error = "no --root DIR given: the server needs the tree it serves";
    return false;
  }
  if (parsed.tls_cert.empty() != parsed.tls_key.empty()) {
    *error = "--tls-cert and --tls-key come together";
    return false;
  }
  *options = std::move(parsed);
  return true;
}

}  // namespace dockipd
