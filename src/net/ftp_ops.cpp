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

namespace net {

// Runs a retrieve into a replacement of local. 0, or the code of what failed.
int FtpSession::Fetch(const std::string& local, const std::string& remote, FtpFetch fetch,
                      const char* failed_line, fs::Links links) {
  fs::FileReplacement out;
  if (int err = out.Open(local, fs::FileReplacement::Rules::kPlainOpen, links); err != 0) {
    if (verbose_) config::LogEvent("FTP:Create Error:" + local, config::kSeverityError, err);
    return kFtpCreateFailed;
  }
  const int rc = Retrieve(remote, fetch, out.fd());
  const char* step = nullptr;
  if (rc == kTransferDone && ::ftruncate(out.fd(), ::lseek(out.fd(), 0, SEEK_CUR)) == 0 &&
      out.Commit(step, fs::FileReplacement::Flush::kToDisk) == 0)
    return 0;
  out.Discard(true);
  if (verbose_) config::LogError("%s", failed_line);
  return kFtpGetFailed;
}

int FtpSession::GetDir(const std::string& name, fs::Links links) {
  config::LogInfo("FTP:Dir:%s", name.c_str());
  return Fetch(name.empty() ? std::string("ftpdir") : name, "", FtpFetch::kListing,
               "FTP:Get Dir Failed", links);
}

int FtpSession::GetFile(const std::string& local, const std::string& remote,
                        fs::Links links) {
  config::LogInfo("FTP:Recieve:%s", local.c_str());
  config::LogEvent("FTP:Recieve:" + remote, config::kSeverityInfo, errno);
  return Fetch(local, remote, FtpFetch::kFile, "FTP:Get Failed", links);
}

int FtpSession::ChangeDir(const std::string& dir) {
  config::LogEvent("FTP:Cwd:" + dir, config::kSeverityInfo, errno);
  if (Cwd(dir) == 1) return 0;
  if (verbose_) config::LogError("FTP:Cwd Failed");
  return kFtpCwdFailed;
}

// Sends the local file with the given remote name (empty: to the server's databin).
int FtpSession::Send(const std::string& local, const std::string& remote, long total,
                     const char* sent_line, const char* failed_line,
                     const std::string& failed_name, fs::Links links) {
  // A temporary file of the program is no file to send (see fs::FileSize).
  base::UniqueFd file = fs::IsTemporaryPath(local)
                            ? base::UniqueFd()
                            : fs::OpenFile(local, O_RDONLY | O_CLOEXEC, links);
  if (!file) {
    if (verbose_) config::LogEvent("FTP:Invalid File:" + local, config::kSeverityError, errno);
    return kFtpNoFileToSend;
  }
  config::LogInfo("%s%s", sent_line, local.c_str());
  const int rc = Store(remote, total, file.get());
  file.reset();
  if (rc == kTransferDone) return 0;
  if (verbose_)
    config::LogEvent(std::string(failed_line) + failed_name, config::kSeverityError, errno);
  return kFtpSendFailed;
}

int FtpSession::SendFile(const std::string& local, const std::string& remote,
                         fs::Links links) {
  long size = fs::FileSize(local);
  if (size == 0) {
    if (verbose_) config::LogEvent("FTP:Zero Byte File:" + local, config::kSeverityError, errno);
    return kFtpNoFileToSend;
  }
  return Send(local, remote, size, "FTP:Send:", "FTP:Failed:", remote, links);
}

int FtpSession::SendDatabin(const std::string& local, fs::Links links) {
  return Send(local, "", 1, "FTP:Dbin:", "FTP:Dbin Failed:", local, links);
}

int FtpSession::CopyFile(const std::string& source, const std::string& target, int kind) {
  config::LogInfo(kind == kCopyKindCopy || kind == kCopyKindCopyDel ? "FTP:Copy:%s To:%s"
                                                                    : "FTP:Append:%s To:%s",
                  source.c_str(), target.c_str());
  if (ServerCopy(source, target, kind) == 1) return 0;
  if (verbose_) config::LogEvent("FTP:Failed:" + target, config::kSeverityError, errno);
  return kFtpSendFailed;
}

}  // namespace net
