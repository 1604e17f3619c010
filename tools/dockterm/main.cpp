// dockterm: a hand-held terminal simulator for the PC's serial line. See options.cpp for the
// command line and the output format.
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dockterm/line.h"
#include "dockterm/options.h"
#include "dockterm/outcome.h"
#include "dockterm/script.h"
#include "dockterm/terminal.h"
#include "dockterm/transfer.h"

int main(int argc, char** argv) {
  using namespace dockterm;
  std::vector<std::string_view> args(argv + 1, argv + argc);
  Options options;
  std::string error;
  if (!ParseArgs(args, &options, &error)) {
    std::fprintf(stderr, "dockterm: %s\nTry 'dockterm --help'.\n", error.c_str());
    return kExitTrouble;
  }
  if (options.help) {
    std::fputs(kUsage, stdout);
    return kExitOk;
  }
  if (options.show_version) {
    std::puts("dockterm " DOCKRUN_VERSION);
    return kExitOk;
  }
  // The script is read and checked before the line is touched, so that a typo on line 9
  // does not leave the PC half-way through a conversation.
  std::vector<Step> steps;
  if (!options.script.empty()) {
    std::string text;
    if (!ReadScript(options.script, &text, &error) || !ParseScript(text, &steps, &error)) {
      std::fprintf(stderr, "dockterm: %s: %s\n", options.script.c_str(), error.c_str());
      return kExitTrouble;
    }
  }
  std::optional<Line> line = Line::Open(options.device, options.baud, &error);
  if (!line) {
    std::fprintf(stderr, "dockterm: %s\n", error.c_str());
    return kExitTrouble;
  }
  Terminal terminal(*line, options.terminal, stdout, stderr);
  Outcome outcome = options.transfer         ? RunTransfer(terminal, *options.transfer)
                    : options.script.empty() ? terminal.Command(options.command)
                                             : RunScript(steps, terminal, options.stop_on_error);
  return ExitStatus(outcome);
}
