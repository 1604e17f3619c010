#pragma once
// The command table: which handler answers which verb. A verb matches a command when it
// begins with the command's keyword over its first `compared` characters (GETCALLNX is
// GETCALLNO); every command is offered the packet in table order, and the handlers tell
// their own variants apart (COPYD). The table is built from groups: the terminal's local
// commands, then each relay's verbs, each group defined beside its handlers.
#include <cstddef>
#include <initializer_list>
#include <vector>

namespace protocol {

struct Call;

struct Command {
  const char* keyword;
  size_t compared;
  void (*handler)(Call&);
};

class CommandTable {
 public:
  CommandTable() = default;
  CommandTable(std::initializer_list<Command> commands) : commands_(commands) {}
  // Appends a group; its commands are offered after the ones already in the table.
  CommandTable& Add(const CommandTable& group);
  // Offers the packet in call.fields to every matching command; true when one matched.
  bool Dispatch(Call& call) const;

 private:
  std::vector<Command> commands_;
};

// The line, transfer, file, listing and program commands.
const CommandTable& LocalCommands();
// Everything a terminal line answers: the local commands and the relays' verbs.
const CommandTable& LineCommands();

}  // namespace protocol
