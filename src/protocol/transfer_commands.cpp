// SEND, RECV and DBIN: the reply announces the transfer; it runs once the terminal has
// acknowledged the reply.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "base/strprintf.h"
#include "config/fs_log.h"
#include "fs/filecopy.h"
#include "config/log.h"
#include "config/settings.h"
#include "config/startup.h"
#include "protocol/access_guard.h"
#include "protocol/handlers.h"
#include "protocol/names.h"
#include "protocol/xmodem.h"
#include "io/line.h"
#include "serial/find_nocase.h"

namespace protocol {
void HandleSend(Call& call) {
  call.reply.Set('0', "");
  call.transfer = TransferKind::kSend;
}

void HandleDbin(Call& call) {
  call.reply.Set('0', "");
  call.transfer = TransferKind::kDbin;
}

void HandleRecv(Call& call) {
  std::string& name = call.fields[1];
  // Each line of several writes its own listing files; the terminal asks for them by the
  // shared name.
  int line = config::Startup().line_number;
  if (line != 0 && serial::find_nocase(name, "ftpdir") == 0) name += base::StrPrintf("ZDIR%d", line);
  std::string path = ResolvePath(call.current_dir, name, call.settings);
  LocalFile file;
  if (!Permit(call, call.fields[0], path, &file)) {
    call.reply.Set('1', base::StrPrintf(" %s FILE NOT FOUND",
                                        WrittenPath(call.current_dir, name, call.settings).c_str()));
    return;
  }
  long size = fs::FileSize(file.path);
  if (size == 0) {
    call.reply.Set('1', base::StrPrintf(" %s FILE NOT FOUND", path.c_str()));
    return;
  }
  call.reply.Set('0', base::StrPrintf("%ld", size));
  call.transfer = TransferKind::kRecv;
}

namespace {

// The finished transfer in the line's metrics: a file moved whole with its size, or a failure.
void CountXmodem(Call& call, const std::string& path) {
  metrics::LineRecord& record = call.clients.metrics;
  if (call.transfer_result != 0) {
    record.CountFailedTransfer(metrics::Kind::kXmodem);
    return;
  }
  const metrics::Way way =
      call.transfer == TransferKind::kRecv ? metrics::Way::kOut : metrics::Way::kIn;
  record.CountFile(metrics::Kind::kXmodem, way, std::max(0L, fs::FileSize(path)));
}

}  // namespace

void RunTransfer(Call& call, int start_byte, std::chrono::steady_clock::time_point acked) {
  const config::Settings& s = call.settings;
  int big = s.smallblock ? 0 : 1;
  // A negative size is no size: every block is kept, as without one.
  long size = std::max(0L, std::strtol(call.fields[2].c_str(), nullptr, 10));
  std::string path;
  LocalFile file;
  // The names are checked again here: the file system may have changed since the reply.
  if (call.transfer == TransferKind::kRecv) {
    path = ResolvePath(call.current_dir, call.fields[1], s);
    // Refused, it goes as a file that cannot be opened: nothing is sent.
    call.transfer_result =
        Permit(call, call.fields[0], path, &file)
            ? XmSend(call.line, file.path, big, start_byte, call.timings.xmodem, file.links)
            : -2;
  } else {
    path = call.transfer == TransferKind::kDbin
               ? LinuxPath(config::Startup().home + call.fields[1])
               : ResolvePath(call.current_dir, call.fields[1], s);
    // The pause runs from the ACK; the read that took the ACK may have used some of it.
    std::this_thread::sleep_until(acked +
                                  std::chrono::milliseconds(call.timings.call.receive_pause_ms));
    // @LASTXMIT is a copy of what this upload brought, never of an older file of that name.
    if (!Permit(call, call.fields[0], path, &file))
      call.transfer_result = XmRefuse(call.line);
    else
      call.transfer_result =
          XmRecv(call.line, file.path, big, size, call.timings.xmodem, file.links, file.exec);
    // DoCopy logs its own failures; the upload itself stands either way.
    if (call.transfer_result == 0 && s.savexmit != 0 && fs::FileSize(file.path) != 0)
      (void)config::DoCopy(file.path, config::Startup().home + "@LASTXMIT", false,
                           call.timings.copy, fs::Links::kFollow, file.exec);
  }
  CountXmodem(call, file.path);
  config::LogVerbose("READY..");
}

}  // namespace protocol
