#pragma once
// The relay verbs (FTP now; IPCOMM and WEB to come), offered after the local commands.
#include "protocol/commands.h"

namespace protocol {

const CommandTable& RelayCommands();

}  // namespace protocol
