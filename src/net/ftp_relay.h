#pragma once
// The FTP relay: carries out one relay command built from a terminal's FTP request, keeps the
// connection open from one command to the next within a call (opening it with the defaults
// when a command needs it), and answers with the text the terminal gets. A one-entry register
// file remembers the last file sent, so that a second send of it is answered "ALREADY SENT".
#include <array>
#include <string>

#include "fs/access.h"
#include "fs/fileio.h"

namespace net {

// Relay results besides 0 and the operations' negative codes.
inline constexpr int kRelayEmptyName = 1;
inline constexpr int kRelayInvalid = 99;

// The defaults of an open (settings host, user, password); marks the relay's connection as
// not open. The line thread calls it at its start.
void FtpSetDefaults(const std::string& host, const std::string& user,
                    const std::string& password);
// Where the sent-file register lives and whether it is used: FTPSENDX.INI in workdir, or
// FTPSEND<n>.INI on line n. With access confined to roots, the register file is checked as
// every file the terminal reaches: outside the roots, or through a link, it is neither read
// nor written.
void FtpSetRegister(const std::string& workdir, bool lastftpsend, int line_number,
                    const fs::AccessPolicy& access = {});
// Closes the relay's connection when it is open (the end of a call).
void FtpCloseIfOpen();

// One relay command: the code, then up to three fields, separated by ",". reply gets the
// text for the terminal. 0 success, 1 a required name is empty, 99 an unknown code, else the
// failed operation's code. links: how links on the local file's path are treated.
int FtpCommand(int passive, const std::string& command, std::string* reply,
               fs::Links links = fs::Links::kFollow);

// A relay command cut at each "," into the code and up to three fields of at most 255
// characters; further parts are dropped. The IP relay splits its commands the same way.
std::array<std::string, 4> SplitRelayCommand(const std::string& command);

// Forgets the cipher value kept for the next log-in; every IP relay command does this.
void FtpForgetCipher();

// The register: action 0 checks (0 when it holds exactly path), 1 records path (0, or the
// write's failure). -1 when the register is off, refused by the access check, for any other
// action, and from 1 for a path the register could not give back unchanged (see there).
int FtpSentRegister(int action, const std::string& path);

}  // namespace net
