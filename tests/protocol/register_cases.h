#pragma once
// The sent-file register as the FTP and IPCOMM relays share it, through a relay's SEND.
#include <functional>
#include <string>

namespace testing_support {

struct RelaySend {
  std::string send;     // the packet body up to the names: "FTP,SEND," or "IPCOMM,SEND,"
  std::string sent;     // the reply to a file sent
  std::string already;  // the reply to a file the register holds as sent
};

// With lastftpsend=yes and the relay open: a name that the register would read back as
// another one (cut at ";", a trailing blank dropped) is not recorded (the entry is emptied),
// so that other name is still sent, the file sent before it too; a plain name is recorded
// and stops its second send. ask sends a body and returns the reply; work is the relay's
// working directory and server_dir the server's directory that uploads land in, both
// ending in "/".
void ExpectRegisterRecordsOnlyNamesThatReadBack(
    const std::function<std::string(const std::string&)>& ask, const RelaySend& relay,
    const std::string& work, const std::string& server_dir);

}  // namespace testing_support
