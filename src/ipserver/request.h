#pragma once
// A relay request for the IP server: what a terminal's IPCOMM command asks, as an operation
// with named fields. The protocol builds one from the terminal's fields; the relay command
// string (code, then up to three fields separated by ",") is parsed into one by IpCommand.
#include <array>
#include <string>

namespace ipserver {

enum class IpOperation {
  kOpen,     // 1: host, port, user
  kClose,    // 2
  kDir,      // 3: the listing into local
  kSend,     // 4, 44, 40, 41, 400: local to remote (see the upload flags)
  kRecv,     // 5: remote to local
  kCwd,      // 6: directory
  kCopy,     // 9: source to target
  kAppend,   // 10: source to target
  kDelete,   // 13: source
  kLoad,     // 14: program with argument
  kInvalid,  // any other code
};

struct IpRequest {
  IpOperation operation = IpOperation::kInvalid;
  int code = 0;  // the relay code, which an invalid request's reply names
  std::string host, port, user;
  std::string local, remote;  // an empty remote name is the local one
  std::string directory;
  std::string source, target;
  std::string program, argument;
  // The upload's kind: not when local was the last file sent (4, 40); with the copy call
  // that names the stored file (40, 41, 400); in data-bin mode (400).
  bool unless_sent = false;
  bool copy_call = false;
  bool data_bin = false;
  // The code and the three fields as given, for the verbose log line.
  std::array<std::string, 4> given;
};

// The request of a relay code and its three fields, each cut at 255 characters as the split
// of a command string cuts them (a "," in a field is kept, where the string would split).
IpRequest MakeIpRequest(int code, const std::string& f1, const std::string& f2,
                        const std::string& f3);
// The relay command string, split as the FTP relay splits its own: its code is the decimal
// value of the first part.
IpRequest ParseIpCommand(const std::string& command);

}  // namespace ipserver
