#pragma once
// The command line:
//   dockterm [options] DEVICE VERB[,FIELD...]
//   dockterm [options] DEVICE --script FILE
//   dockterm [options] DEVICE send|dbin LOCAL REMOTE
//   dockterm [options] DEVICE recv REMOTE LOCAL
// Options may stand anywhere; "--" ends them. "--name VALUE" and "--name=VALUE" both work.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dockterm/terminal.h"
#include "dockterm/transfer.h"

namespace dockterm {

struct Options {
  bool help = false;
  bool show_version = false;  // --version: print it and end
  std::string device;
  std::string command;  // the packet body in single-command mode
  std::optional<TransferRequest> transfer;  // a single transfer command instead
  std::string script;   // the script file ("-": standard input); empty in single-command mode
  long baud = 57600;
  bool stop_on_error = false;
  TerminalSettings terminal;
};

// False with a message for the user when the arguments do not make a valid call.
bool ParseArgs(const std::vector<std::string_view>& args, Options* options, std::string* error);

// The --help text.
extern const char kUsage[];

}  // namespace dockterm
