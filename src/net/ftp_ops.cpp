// The whole FTP operations on an open, logged-in connection: each opens and closes its local
// file, runs one transfer or command and returns 0 or one of its failure codes. A fetched
// file is received beside its target and put in its place only when the transfer succeeded,
// so a refused or broken fetch leaves an earlier file of that name as it was.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/unique_fd.h"
#include "fs/fileio.h"
#include "fs/filecopy.h"
#include "config/log.h"
#include "fs/replacement.h"
#include "net/ftp_client.h"
#include "net/ftp_state.h"

namespace net {
namespace {

using ftp::State;

// Runs a retrieve into a replacement of local. 0, or the code of what failed.
int Fetch(const std::string& local, const std::string& remote, const char* failed_line,
          fs::Links links) {
  ftp::Conn& c = State();
  fs::FileReplacement out;
  if (int err = out.Open(local, fs::FileReplacement::Rules::kPlainOpen, links); err != 0) {
    if (c.verbose) config::LogEvent("FTP:Create Error:" + local, config::kSeverityError, err);
    return kFtpCreateFailed;
  }
  c.local_fd = out.fd();
  c.write_error = false;
  int rc = FtpRetrieve(remote);
  c.local_fd = -1;
  const char* step = nullptr;
  if (rc == 1 && ::ftruncate(out.fd(), ::lseek(out.fd(), 0, SEEK_CUR)) == 0 &&
      out.Commit(step, fs::FileReplacement::Flush::kCached) == 0)
    return 0;
  out.Discard(true);
  if (c.verbose) config::LogError("%s", failed_line);
  return kFtpGetFailed;
}

}  // namespace

int FtpGetDir(const std::string& name, fs::Links links) {
  std::lock_guard<std::recursive_mutex> hold(FtpLock());
  State().command_mode = 1;  // LIST; it stays so until the next retrieve or open
  config::LogInfo("FTP:Dir:%s", name.c_str());
  return Fetch(name.empty() ? std::string("ftpdir") : name, "", "FTP:Get Dir Failed", links);
}

int FtpGetFile(const std::string& local, const std::string& remote, fs::Links links) {
  std::lock_guard<std::recursive_mutex> hold(FtpLock());
  State().command_mode = 0;
  config::LogInfo("FTP:Recieve:%s", local.c_str());
  config::LogEvent("FTP:Recieve:" + remote, config::kSeverityInfo, errno);
  return Fetch(local, remote, "FTP:Get Failed", links);
}

int FtpChangeDir(const std::string& dir) {
  std::lock_guard<std::recursive_mutex> hold(FtpLock());
  config::LogEvent("FTP:Cwd:" + dir, config::kSeverityInfo, errno);
  if (FtpCwd(dir) == 1) return 0;
  if (State().verbose) config::LogError("FTP:Cwd Failed");
  return kFtpCwdFailed;
}

namespace {

// Sends the local file with the given remote name (empty: to the server's databin).
int Send(const std::string& local, const std::string& remote, long total,
         const char* sent_line, const char* failed_line, const std::string& failed_name,
         fs::Links links) {
  ftp::Conn& c = State();
  // A temporary file of the program is no file to send (see fs::FileSize).
  base::UniqueFd file = fs::IsTemporaryPath(local)
                            ? base::UniqueFd()
                            : fs::OpenFile(local, O_RDONLY | O_CLOEXEC, links);
  if (!file) {
    if (c.verbose) config::LogEvent("FTP:Invalid File:" + local, config::kSeverityError, errno);
    return kFtpNoFileToSend;
  }
  config::LogInfo("%s%s", sent_line, local.c_str());
  c.local_fd = file.get();
  int rc = FtpStore(remote, total);
  c.local_fd = -1;
  file.reset();
  if (rc == 1) return 0;
  if (c.verbose)
    config::LogEvent(std::string(failed_line) + failed_name, config::kSeverityError, errno);
  return kFtpSendFailed;
}

}  // namespace

int FtpSendFile(const std::string& local, const std::string& remote, fs::Links links) {
  std::lock_guard<std::recursive_mutex> hold(FtpLock());
  long size = fs::FileSize(local);
  if (size == 0) {
    if (State().verbose)
      config::LogEvent("FTP:Zero Byte File:" + local, config::kSeverityError, errno);
    return kFtpNoFileToSend;
  }
  return Send(local, remote, size, "FTP:Send:", "FTP:Failed:", remote, links);
}

int FtpSendDatabin(const std::string& local, fs::Links links) {
  std::lock_guard<std::recursive_mutex> hold(FtpLock());
  return Send(local, "", 1, "FTP:Dbin:", "FTP:Dbin Failed:", local, links);
}

int FtpCopyFile(const std::string& source, const std::string& target, int kind) {
  std::lock_guard<std::recursive_mutex> hold(FtpLock());
  config::LogInfo(kind == 0 || kind == 10 ? "FTP:Copy:%s To:%s" : "FTP:Append:%s To:%s",
                  source.c_str(), target.c_str());
  if (FtpServerCopy(source, target, kind) == 1) return 0;
  if (State().verbose) config::LogEvent("FTP:Failed:" + target, config::kSeverityError, errno);
  return kFtpSendFailed;
}

}  // namespace net
