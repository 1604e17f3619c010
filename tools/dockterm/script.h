#pragma once
// Scripts: one step a line, run in order on one Terminal.
//
//   # a comment; blank lines are skipped too
//   VERSION                  a command packet: the line is the body, as it stands
//   CWD,+/tmp
//   ack                      one ACK byte
//   raw 2b 2b 2b             bytes as hex pairs ...
//   raw "NO CARRIER" 0d      ... or quoted text (\x02 \r \n \t \0 \\ \"), mixed freely
//   sleep 500                a pause in milliseconds
//   send local.txt REMOTE.TXT   file transfers, as on the command line (transfer.h)
//   dbin local.bin REMOTE.BIN
//   recv REMOTE.TXT local.txt
//
// A line that starts with a lower-case letter is a directive (the PC's verbs are upper
// case), so a mistyped directive is refused instead of being sent as a packet. The whole
// script is checked before the first byte goes out. A new directive is one parse function
// and one row in the table in script.cpp.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "dockterm/outcome.h"
#include "dockterm/terminal.h"

namespace dockterm {

struct Step {
  int line = 0;        // 1-based line number in the script
  std::string source;  // the line as written, without surrounding blanks
  std::function<Outcome(Terminal&)> run;
};

// Parses a whole script. On the first bad line returns false with error "line N: why".
bool ParseScript(std::string_view text, std::vector<Step>* steps, std::string* error);

// The byte list of a raw directive: hex pairs and quoted text, separated by blanks or not.
bool ParseRawBytes(std::string_view args, std::string* bytes, std::string* error);

// Runs the steps, echoing each as "> SOURCE" before its output. Goes on after a failed step
// unless stop_on_error; stops after a line error always, since nothing after it can work.
// Returns the outcome of the first step that did not succeed, or kOk.
Outcome RunScript(const std::vector<Step>& steps, Terminal& terminal, bool stop_on_error);

// The script's text from a file, or from standard input when path is "-".
bool ReadScript(const std::string& path, std::string* text, std::string* error);

}  // namespace dockterm
