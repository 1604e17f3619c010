#pragma once
// The client's own record, shared by its source files; used with IpLock() held.
#include <string>

#include "base/strprintf.h"
#include "config/log.h"
#include "ipserver/client.h"

namespace ipserver::detail {

struct Conn {
  int command = -1;
  int data = -1;
  std::string host;  // of the log-in, for the data connections; at most 63 characters
  unsigned char sequence = 0;
  int trace = 0;
  // Set by CopyCall in data-bin mode; asks FileSend for the "540" upload.
  bool upload_540 = false;
  IpTimings timings;
};

Conn& State();

// A verbose trace line: the counter first, then the caller's values; the counter moves on.
template <typename... Args>
void Trace(const char* fmt, Args... args) {
  if (!config::Verbose()) return;
  Conn& c = State();
  config::LogEvent(base::StrPrintf(fmt, c.trace++, args...), config::kSeverityInfo, 0);
}

// A notice on the command connection: no reply is read, the sequence byte stays.
void Notice(const char* event, const std::string& name);

// Closes the data connection when one is open.
void CloseData();

}  // namespace ipserver::detail
