#include "ipserver/request.h"

#include <cstdlib>

#include "net/ftp_relay.h"

namespace ipserver {
namespace {

IpRequest FromFields(int code, const std::array<std::string, 4>& f) {
  IpRequest r;
  r.code = code;
  r.given = f;
  switch (code) {
    case 1:
      r.operation = IpOperation::kOpen;
      r.host = f[1];
      r.port = f[2];
      r.user = f[3];
      break;
    case 2: r.operation = IpOperation::kClose; break;
    case 3:
      r.operation = IpOperation::kDir;
      r.local = f[1];
      break;
    case 4: case 44: case 40: case 41: case 400:
      r.operation = IpOperation::kSend;
      r.local = f[1];
      r.remote = f[2];
      r.unless_sent = code == 4 || code == 40;
      r.copy_call = code == 40 || code == 41 || code == 400;
      r.data_bin = code == 400;
      break;
    case 5:
      r.operation = IpOperation::kRecv;
      r.local = f[1];
      r.remote = f[2];
      break;
    case 6:
      r.operation = IpOperation::kCwd;
      r.directory = f[1];
      break;
    case 9: case 10: case 13:
      r.operation = code == 9 ? IpOperation::kCopy : code == 10 ? IpOperation::kAppend
                                                                 : IpOperation::kDelete;
      r.source = f[1];
      r.target = f[2];
      break;
    case 14:
      r.operation = IpOperation::kLoad;
      r.program = f[1];
      r.argument = f[2];
      break;
    default: r.operation = IpOperation::kInvalid; break;
  }
  return r;
}

}  // namespace

IpRequest MakeIpRequest(int code, const std::string& f1, const std::string& f2,
                        const std::string& f3) {
  return FromFields(code, net::RelayFields(code, f1, f2, f3));
}

IpRequest ParseIpCommand(const std::string& command) {
  const std::array<std::string, 4> f = net::SplitRelayCommand(command);
  return FromFields(std::atoi(f[0].c_str()), f);
}

}  // namespace ipserver
