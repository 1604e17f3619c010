#pragma once
// The IP relay: carries out one relay command built from a terminal's IPCOMM request with the
// IP server client, and answers with the text the terminal gets. The connection it opens stays
// open from one terminal call to the next, until a close or the next open.
#include <string>

#include "config/fileio.h"

namespace net {
class FtpRelay;
}

namespace ipserver {

// Relay results besides 0 and the client's codes.
inline constexpr int kRelayRefused = 1;   // not open, or a required name is empty
inline constexpr int kRelayInvalid = 99;  // an unknown code

// One relay command: the code, then up to three fields, separated by ",". reply gets the text
// for the terminal. links: how links on the local file's path are treated. verbose: the
// command and its answer go to the log. ftp: the line's FTP relay, whose sent-file register
// and confirmation text this relay shares (none: the register is off, the text empty).
int IpCommand(const std::string& command, std::string* reply,
              config::Links links = config::Links::kFollow, bool verbose = false,
              net::FtpRelay* ftp = nullptr);

// Whether the relay holds an open connection.
bool IpRelayOpen();

}  // namespace ipserver
