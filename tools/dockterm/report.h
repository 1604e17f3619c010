#pragma once
// How dockterm shows bytes to people and to scripts that grep its output. One reply is one
// line, and a line never holds a raw control byte, so a reply with a CR in it cannot break
// the line apart.
//
//   reply STX status=0 text="V5.05" checksum=ok
//   reply STX status=1 text="CHECK SUM ERROR" checksum=bad got=4F want=4E
//   reply ACK status=8 text="BUSY" checksum=ok
//   reply CAN            reply NAK            reply none
//   reply garbled bytes="\x020"      (STX, then "0": \xHH always has exactly two digits)
#include <string>
#include <string_view>

#include "dockterm/packet.h"

namespace dockterm {

// Printable ASCII as it is, '"' and '\' with a backslash, every other byte as \xHH.
std::string Escape(std::string_view bytes);

std::string FormatReply(const Reply& reply);

// Lines of "LABEL hex bytes  |ascii|", 16 bytes a line, each ending in a newline.
std::string HexDump(std::string_view label, std::string_view bytes);

}  // namespace dockterm
