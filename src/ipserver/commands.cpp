// The server's commands besides plain transfers: change directory, fetch a listing, copy,
// append or delete on the server, and run a program there while polling for its end.
#include "ipserver/client.h"

namespace ipserver {
namespace {

constexpr int kLoadPolls = 20;
constexpr int kStillRunning = 888;

}  // namespace

int IpSession::CwdCmd(const std::string& dir) {
  std::string reply;
  const int rc = Control("260" + dir, &reply);
  if (rc > 0) config::LogInfo("IP:Cwd Error RC=%d", rc);
  return rc;
}

int IpSession::DirCmd(const std::string& local, fs::Links links) {
  const std::string request = "200" + local;
  std::string reply;
  Trace("DG:IP Dir:%d:%s", request.c_str());
  int rc = Transact(command_.get(), request, &reply, kControlMax, kControlMax);
  Trace("DG:IP Dir:%d:RC%d:%s", rc, reply.c_str());
  if (rc != 0) return rc;
  if (const int code = ReplyCode(reply); code != 0) {
    config::LogInfo("IP:Dir Error RC=%d", code);
    return code;
  }
  const std::string listing = SplitFields(reply.substr(3))[0];
  if (rc = FileRecv(local, listing, links); rc != 0) return rc;
  // The server's listing file is removed; a refused delete is no failure of the listing.
  return Transact(command_.get(), "210" + listing, &reply, kControlMax, kControlMax);
}

int IpSession::CopyCmd(const std::string& source, const std::string& target, int kind) {
  std::string request;
  switch (kind) {
    case kCopy: request = "250" + source + "," + target; break;
    case kAppend: request = "240" + source + "," + target; break;
    case kDelete: request = "210" + source; break;
    default: return kCopyKindUnknown;
  }
  std::string reply;
  const int rc = Control(request, &reply);
  if (rc > 0) config::LogInfo("IP:Copy/Append/Del Error RC=%d", rc);
  return rc;
}

int IpSession::LoadCmd(const std::string& program, const std::string& argument,
                       std::string* text) {
  const std::string request = "300" + program + "," + argument;
  if (request.size() > kControlMax) {
    *text = "LOAD ERR:NAME TOO LONG";
    return kRequestTooLong;
  }
  if (int rc = PortCmd(); rc != 0) {
    *text = base::StrPrintf("LOAD ERR:PORT CMD FAILED:%d", rc);
    return kLoadNoPort;
  }
  std::string reply;
  if (int rc = Transact(data_.get(), request, &reply, kControlMax, kControlMax); rc != 0) {
    *text = base::StrPrintf("LOAD ERR:REQUEST FAILED:%d", rc);
    return kLoadNoPort;
  }
  Notice("300", program);
  // The server paces the polls by holding back its "888" answers; none is delayed here.
  for (int polls = 0;;) {
    const int code = ReplyCode(reply);
    if (code == 0) {
      *text = reply.substr(3);
      Notice("302", program);
      return 0;
    }
    if (code != kStillRunning) {
      config::LogInfo("IP:Load Error RC=%d %s", code, reply.c_str() + 3);
      *text = reply;
      Notice("303", program);
      return code;
    }
    if (polls == kLoadPolls) {
      *text = "TIMEOUT ERROR";
      Notice("303", program);
      return kLoadTimedOut;
    }
    ++polls;
    if (int rc = Transact(data_.get(), "301", &reply, kControlMax, kControlMax); rc != 0) {
      *text = base::StrPrintf("LOAD ERR:POLL FAILED:%d", rc);
      Notice("303", program);
      return kLoadNoPort;
    }
  }
}

}  // namespace ipserver
