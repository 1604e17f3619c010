#pragma once
// The relay verbs (FTP, IPCOMM, WEB), offered after the local commands.
#include "protocol/commands.h"

namespace protocol {

const CommandTable& RelayCommands();

}  // namespace protocol
