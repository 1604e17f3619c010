/*
 * Reads a script, turns it into a list of steps and runs them. ParseScript cuts the text into
 * lines, and ParseLine hands each to a directive's parser or makes it a command packet. A parser
 * checks its arguments at once and stores the action as a function in step.run, so no step touches
 * the terminal before RunScript calls it. One bad line thus refuses the script before anything has
 * been sent.
 */
#include "dockterm/script.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "base/strprintf.h"
#include "base/unique_fd.h"
#include "dockterm/numbers.h"
#include "dockterm/packet.h"
#include "dockterm/transfer.h"

namespace dockterm {
namespace {

// The CR is here so that lines ending in CR LF lose it.
constexpr std::string_view kBlanks = " \t\r";

// Returns a view into s. The npos test covers blank input, for which substr would throw.
std::string_view Trim(std::string_view s) {
  size_t start = s.find_first_not_of(kBlanks);
  if (start == std::string_view::npos) return {};
  size_t end = s.find_last_not_of(kBlanks);
  return s.substr(start, end - start + 1);
}

// Returns -1 for anything but a hex digit; ParseRawBytes uses the same value for a digit missing
// at the end.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

using ParseFn = bool (*)(std::string_view args, Step* step, std::string* error);

bool ParseAck(std::string_view args, Step* step, std::string* error) {
  if (!args.empty()) {
    *error = "ack takes no arguments";
    return false;
  }
  step->run = [](Terminal& t) { return t.Ack(); };
  return true;
}

bool ParseRaw(std::string_view args, Step* step, std::string* error) {
  std::string bytes;
  if (!ParseRawBytes(args, &bytes, error)) return false;
  if (bytes.empty()) {
    *error = "raw needs at least one byte";
    return false;
  }
  step->run = [bytes](Terminal& t) { return t.Raw(bytes); };
  return true;
}

// Waits without using the terminal and reports kOk, so a pause cannot become the script's first
// failure.
bool ParseSleep(std::string_view args, Step* step, std::string* error) {
  long ms = 0;
  if (!ParseDecimal(args, 0, 3600000, &ms)) {
    *error = "sleep takes one number of milliseconds (0 to 3600000)";
    return false;
  }
  step->run = [ms](Terminal&) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return Outcome::kOk;
  };
  return true;
}

// send LOCAL REMOTE, dbin LOCAL REMOTE, recv REMOTE LOCAL: two names without blanks.
bool ParseTransferLine(std::string_view word, std::string_view args, Step* step,
                       std::string* error) {
  // ParseLine has trimmed args, so the first blank ends the first name. "a b c" leaves "b c" as
  // the second, whose blank gets it refused; a single name leaves the second empty.
  size_t split = args.find_first_of(kBlanks);
  std::string_view first = args.substr(0, split);
  std::string_view second =
      split == std::string_view::npos ? std::string_view() : Trim(args.substr(split));
  if (first.empty() || second.empty() || second.find_first_of(kBlanks) != std::string_view::npos) {
    *error = std::string(word) + " takes two names without blanks: " +
             (word == "recv" ? "REMOTE LOCAL" : "LOCAL REMOTE");
    return false;
  }
  TransferRequest request;
  if (!ParseTransfer(word, first, second, &request, error)) return false;
  step->run = [request](Terminal& t) { return RunTransfer(t, request); };
  return true;
}

// A ParseFn has no parameter for the directive's word, so this wrapper and the two below supply
// it.
bool ParseSend(std::string_view args, Step* step, std::string* error) {
  return ParseTransferLine("send", args, step, error);
}

bool ParseDbin(std::string_view args, Step* step, std::string* error) {
  return ParseTransferLine("dbin", args, step, error);
}

bool ParseRecv(std::string_view args, Step* step, std::string* error) {
  return ParseTransferLine("recv", args, step, error);
}

struct Directive {
  std::string_view name;
  ParseFn parse;
};

// A new directive needs a row here and a name that starts with a lower-case letter, or ParseLine
// will not look it up.
constexpr Directive kDirectives[] = {
    {"ack", ParseAck},
    {"raw", ParseRaw},
    {"sleep", ParseSleep},
    {"send", ParseSend},
    {"dbin", ParseDbin},
    {"recv", ParseRecv},
};

// Needs a non-empty, trimmed line, which ParseScript ensures. The first character decides: a
// lower-case letter means a directive, anything else a packet body. So "version" is an unknown
// directive, while "VERSION" is sent.
bool ParseLine(std::string_view line, Step* step, std::string* error) {
  if (line.front() >= 'a' && line.front() <= 'z') {
    size_t end = line.find_first_of(kBlanks);
    std::string_view name = line.substr(0, end);
    std::string_view args = end == std::string_view::npos ? "" : Trim(line.substr(end));
    for (const Directive& d : kDirectives) {
      if (d.name == name) return d.parse(args, step, error);
    }
    *error = "unknown directive '" + std::string(name) + "'";
    return false;
  }
  if (line.size() > kMaxBody) {
    *error = base::StrPrintf("a packet body holds at most %zu bytes, this one has %zu (raw "
                             "sends longer ones)",
                             kMaxBody, line.size());
    return false;
  }
  // The body must be copied: line is a view of the script text, which main destroys before the
  // steps run.
  step->run = [body = std::string(line)](Terminal& t) { return t.Command(body); };
  return true;
}

}  // namespace

// Replaces *steps once every line has parsed; after an error it is untouched.
bool ParseScript(std::string_view text, std::vector<Step>* steps, std::string* error) {
  std::vector<Step> parsed;
  int number = 0;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view raw = text.substr(0, nl);
    // A last line without a newline leaves text empty, which ends the loop.
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    // Counted before blank lines and comments are skipped, so the number in a message matches the
    // file.
    ++number;
    std::string_view line = Trim(raw);
    if (line.empty() || line.front() == '#') continue;
    Step step;
    step.line = number;
    step.source = line;
    std::string why;
    if (!ParseLine(line, &step, &why)) {
      *error = base::StrPrintf("line %d: %s", number, why.c_str());
      return false;
    }
    parsed.push_back(std::move(step));
  }
  *steps = std::move(parsed);
  return true;
}

// Hex pairs and quoted pieces may follow each other in any order, with or without blanks between:
// 02 "A\x03" 2b gives the bytes 02 41 03 2B. On failure *bytes is left alone.
bool ParseRawBytes(std::string_view args, std::string* bytes, std::string* error) {
  std::string out;
  size_t i = 0;
  while (i < args.size()) {
    char c = args[i];
    if (c == ' ' || c == '\t') {
      ++i;
      continue;
    }
    if (c == '"') {
      ++i;
      bool closed = false;
      while (i < args.size()) {
        char q = args[i++];
        if (q == '"') {
          closed = true;
          break;
        }
        if (q != '\\') {
          out.push_back(q);
          continue;
        }
        // A backslash as the very last character leaves closed false, so it is reported as
        // unterminated text.
        if (i >= args.size()) break;
        char e = args[i++];
        switch (e) {
          case '\\':
          case '"':
            out.push_back(e);
            break;
          case 'r':
            out.push_back('\r');
            break;
          case 'n':
            out.push_back('\n');
            break;
          case 't':
            out.push_back('\t');
            break;
          // Takes one digit, not an octal number: \012 is a zero byte followed by "12".
          case '0':
            out.push_back('\0');
            break;
          case 'x': {
            int hi = i < args.size() ? HexValue(args[i]) : -1;
            int lo = i + 1 < args.size() ? HexValue(args[i + 1]) : -1;
            if (hi < 0 || lo < 0) {
              *error = "\\x needs two hex digits";
              return false;
            }
            out.push_back(static_cast<char>(hi * 16 + lo));
            i += 2;
            break;
          }
          default:
            *error = base::StrPrintf("unknown escape \\%c", e);
            return false;
        }
      }
      if (!closed) {
        *error = "unterminated quoted text";
        return false;
      }
      continue;
    }
    int hi = HexValue(c);
    if (hi < 0) {
      *error = base::StrPrintf("unexpected '%c': give bytes as hex pairs or \"text\"", c);
      return false;
    }
    // Both digits must touch; "0 2" is refused because a blank is no hex digit.
    int lo = i + 1 < args.size() ? HexValue(args[i + 1]) : -1;
    if (lo < 0) {
      *error = "hex bytes take two digits each";
      return false;
    }
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  *bytes = std::move(out);
  return true;
}

// Goes on after a failure unless told to stop or the line is lost, and returns the first failure
// rather than the last or worst. With kNoReply in step 2 and kFailed in step 4 the result is
// kNoReply, exit status 2.
Outcome RunScript(const std::vector<Step>& steps, Terminal& terminal, bool stop_on_error) {
  Outcome first_failure = Outcome::kOk;
  for (const Step& step : steps) {
    terminal.Print("> " + step.source);
    Outcome outcome = step.run(terminal);
    if (outcome == Outcome::kOk) continue;
    if (first_failure == Outcome::kOk) first_failure = outcome;
    if (stop_on_error || outcome == Outcome::kLineError) break;
  }
  return first_failure;
}

// Reads until end of file, since one read may return just part of a pipe's data. A file opened
// here is closed by owned on every return.
bool ReadScript(const std::string& path, std::string* text, std::string* error) {
  base::UniqueFd owned;
  int fd = 0;  // standard input stays open: it is not ours to close
  if (path != "-") {
    owned.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!owned) {
      *error = base::StrPrintf("cannot open %s: %s", path.c_str(), std::strerror(errno));
      return false;
    }
    fd = owned.get();
  }
  const char* name = path == "-" ? "standard input" : path.c_str();
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    // A signal interrupted the read before any data came; trying again loses nothing.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = base::StrPrintf("cannot read %s: %s", name, std::strerror(errno));
      return false;
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  *text = std::move(out);
  return true;
}

}  // namespace dockterm
