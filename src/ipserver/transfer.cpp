// Uploads and downloads between a local file and the server, in stream mode when the server
// says it can stream, else in packets; and the copy call that follows an upload.
//
// In stream mode the file is one raw byte stream, so the piece size is not seen on the wire:
// pieces of 64 KiB (rather than 1000 bytes) cost a sixty-fourth of the system calls and
// progress updates. Packet mode keeps its 1000 bytes a block, which the server sees.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include "base/unique_fd.h"
#include "base/write_all.h"
#include "fs/filecopy.h"
#include "fs/replacement.h"
#include "ipserver/bounds.h"
#include "ipserver/client.h"
#include "ui/progress.h"

namespace ipserver {
namespace {

constexpr int kProgressSend = 10;
constexpr int kProgressRecv = 11;
constexpr size_t kPacketPiece = 1000;
constexpr size_t kStreamPiece = 64 * 1024;
constexpr long kLargestStream = 99999999;
// A block reply: the code and at most 1020 file bytes.
constexpr size_t kBlockReplyMax = 1023;

// Reads up to size bytes; -1 on a read error.
long ReadPiece(int fd, char* buf, size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd, buf, size);
    if (n >= 0 || errno != EINTR) return n;
  }
}

// The error number a failed socket call is logged with: the socket's own, or for a wait that
// ran out ETIMEDOUT on a send and EAGAIN on a receive (as a receive time-out has always
// read), ECANCELED for a stop.
int ErrorNumber(const io::NetResult& r, bool send) {
  switch (r.end) {
    case io::NetEnd::kFailed: return r.error;
    case io::NetEnd::kStopped: return ECANCELED;
    case io::NetEnd::kClosed: return send ? EPIPE : 0;
    case io::NetEnd::kOk: return 0;
    default: return send ? ETIMEDOUT : EAGAIN;
  }
}

}  // namespace

// The capability query: true when the server streams; *version gets its version digit. A
// download traces it.
bool IpSession::AsksStream(char* version, bool traced) {
  std::string reply;
  if (traced) Trace("DG:FileRecv:%d:%s", "099");
  const int rc = Transact(data_.get(), "099", &reply);
  if (traced) Trace("DG:FileRecv:%d:RC%d:%s", rc, reply.c_str());
  if (rc != 0 || ReplyCode(reply) != 0 || reply.size() < 4 || reply[3] != 'V') return false;
  *version = reply.size() > 4 ? reply[4] : '\0';
  return true;
}

int IpSession::SendStream(const std::string& local, const std::string& remote, int fd,
                          long size, bool upload_540) {
  config::LogInfo("IP:FileSend Stream Xmit [%s]", remote.c_str());
  // The size field holds eight digits: a ninth would become the first character of the name.
  if (size > kLargestStream) {
    config::LogInfo("IP:FileSend Too Large For A Stream [%s] Size=%ld", local.c_str(), size);
    ui::ShowProgress(local, kProgressSend, size, -1);
    return kRequestTooLong;
  }
  const std::string request =
      base::StrPrintf("%s%8.8ld", upload_540 ? "540" : "530", size) + remote;
  std::string reply;
  int result = Exchange(data_.get(), request, &reply);
  if (result > 0)
    config::LogInfo("RAW File Open Err:%s rc=%d", remote.c_str(), result);
  long count = 0;
  if (result == 0) {
    Notice("230", remote);
    detail::TransferFloor floor(data_.get(), timings_.floor_bytes, timings_.floor_window_ms);
    std::vector<char> piece(kStreamPiece);
    for (;;) {
      const long n = ReadPiece(fd, piece.data(), piece.size());
      if (n <= 0) break;
      const io::NetResult sent = data_->Send(piece.data(), static_cast<size_t>(n), timings_.send_ms);
      if (!sent.ok()) {
        // ETIMEDOUT: the server took nothing for the send time-out (it stopped reading), or
        // took too little for too long.
        config::LogInfo("IP:Socket Write Err RC=%d", ErrorNumber(sent, true));
        break;
      }
      count += n;
      ui::ShowProgress(local, kProgressSend, size, count);
    }
    config::LogInfo("IP:FileSend Stream: Complete: Bytes=[%ld]", count);
  }
  ui::ShowProgress(local, kProgressSend, size, -1);
  if (result != 0) return result;
  result = ReadPacket(data_.get(), &reply, timings_.stream_result_ms);
  if (result == 0) result = ReplyCode(reply);
  if (count != size) {
    config::LogInfo("IP:Socket Bytes Send Err: Size=%ld Count=%ld", size, count);
    result = kFileSendShort;
  }
  return result;
}

int IpSession::SendPackets(const std::string& local, const std::string& remote, int fd,
                           long size) {
  config::LogInfo("IP:FileSend Packet Xmit [%s]", remote.c_str());
  std::string reply;
  int result = Exchange(data_.get(), "230" + remote, &reply);
  if (result == 0) {
    Notice("230", remote);
    detail::TransferFloor floor(data_.get(), timings_.floor_bytes, timings_.floor_window_ms);
    std::string request;
    long count = 0;
    char piece[kPacketPiece];
    for (;;) {
      const long n = ReadPiece(fd, piece, sizeof piece);
      // A file that cannot be read to its end must not be confirmed by "232" as if whole.
      if (n < 0) result = kFileSendShort;
      if (n <= 0) break;
      request.assign("231");
      request.append(piece, static_cast<size_t>(n));
      result = Exchange(data_.get(), request, &reply);
      if (result != 0) break;
      count += n;
      ui::ShowProgress(local, kProgressSend, size, count);
    }
    config::LogInfo("IP:FileSend Packet: Complete: Bytes=[%ld]", count);
  }
  ui::ShowProgress(local, kProgressSend, size, -1);
  if (result == 0) result = Exchange(data_.get(), "232" + remote, &reply);
  return result;
}

int IpSession::ReceiveStream(const std::string& local, const std::string& remote, int fd,
                             long size) {
  config::LogInfo("IP:FileRecv Stream Xmit [%s][%ld]", remote.c_str(), size);
  if (int rc = WritePacket(data_.get(), "521", 3); rc != 0) {
    config::LogInfo("IP:Socket Write Error RC=%d", rc);
    ui::ShowProgress(local, kProgressRecv, size, -1);
    return kFileRecvFailed;
  }
  detail::TransferFloor floor(data_.get(), timings_.floor_bytes, timings_.floor_window_ms);
  int result = 0;
  long count = 0;
  std::vector<char> buf(kStreamPiece);
  // The first receive is made even for an announced size of 0: bytes that come for an empty
  // file fail the count. Otherwise a receive takes no more than the announced size leaves,
  // so that bytes a server sends past it are neither stored nor waited for.
  do {
    const size_t want =
        count < size ? std::min(buf.size(), static_cast<size_t>(size - count)) : buf.size();
    const io::NetResult r = data_->Receive(buf.data(), want, timings_.stream_receive_ms);
    if (r.end == io::NetEnd::kClosed) break;
    if (!r.ok()) {
      // A wait that ran out, a stream too slow for the floor, or a stop.
      config::LogInfo("IP:Socket Read Err RC=%d bytes=%d", ErrorNumber(r, false), 0);
      break;
    }
    const long got = static_cast<long>(r.count);
    if (base::WriteAll(fd, buf.data(), static_cast<size_t>(got)) != static_cast<size_t>(got)) {
      config::LogInfo("IP:FileRecv File Write Err[%s] RC=%d", local.c_str(), errno);
      result = kFileRecvWrite;
      break;
    }
    count += got;
    ui::ShowProgress(local, kProgressRecv, size, count);
  } while (count < size);
  config::LogInfo("IP:FileRecv Stream: Complete: Bytes=[%ld]", count);
  if (count != size) {
    config::LogInfo("IP:Socket Bytes Recv Error: Size=%ld Count=%ld", size, count);
    // A failed write stays the reason; the count is short because of it.
    if (result == 0) result = kFileRecvCount;
  }
  ui::ShowProgress(local, kProgressRecv, size, -1);
  return result;
}

int IpSession::ReceivePackets(const std::string& local, const std::string& remote, int fd,
                              long size) {
  config::LogInfo("IP:FileRecv Packet Xmit [%s][%ld]", remote.c_str(), size);
  detail::TransferFloor floor(data_.get(), timings_.floor_bytes, timings_.floor_window_ms);
  int result = 0;
  long count = 0;
  std::string reply;
  for (;;) {
    if (Transact(data_.get(), "221", &reply, kMaxPayload, kBlockReplyMax) != 0) {
      result = kFileRecvFailed;
      break;
    }
    const int code = ReplyCode(reply);
    if (code == 999) break;
    if (code != 0) {
      config::LogInfo("IP:FileRecv Remote Read Err RC=%d", code);
      result = kFileRecvRefused;
      break;
    }
    const size_t n = reply.size() - 3;
    if (base::WriteAll(fd, reply.data() + 3, n) != n) {
      config::LogInfo("IP:FileRecv File Write Err[%s] RC=%d", local.c_str(), errno);
      result = kFileRecvWrite;
      break;
    }
    count += static_cast<long>(n);
    ui::ShowProgress(local, kProgressRecv, size, count);
  }
  config::LogInfo("IP:FileRecv Packet: Complete: Bytes=[%ld]", count);
  ui::ShowProgress(local, kProgressRecv, size, -1);
  if (result == 0) {
    if (Transact(data_.get(), "222" + remote, &reply) != 0)
      result = kFileRecvFailed;
    else if (ReplyCode(reply) != 0)
      result = kFileRecvRefused;
  }
  return result;
}

int IpSession::FileSend(const std::string& local, const std::string& remote,
                        fs::Links links) {
  bool upload_540 = false;
  return Upload(local, remote, links, &upload_540);
}

int IpSession::Upload(const std::string& local, const std::string& remote, fs::Links links,
                      bool* upload_540) {
  const long size = fs::FileSize(local);
  if (size == 0) {
    config::LogInfo("IP:FileSend File Open Err[%s] Empty File", local.c_str());
    return kFileSendNothing;
  }
  base::UniqueFd file = fs::OpenFile(local, O_RDONLY | O_CLOEXEC, links);
  if (!file) {
    config::LogInfo("IP:FileSend File Open Err[%s] RC=%d", local.c_str(), errno);
    return kFileSendNothing;
  }
  if (PortCmd() != 0) return kFileSendNothing;
  char version = '\0';
  const bool stream = AsksStream(&version, false);
  if (stream && *upload_540 && version < '2') *upload_540 = false;
  ui::ShowProgress(local, kProgressSend, size, 0);
  const int result = stream ? SendStream(local, remote, file.get(), size, *upload_540)
                            : SendPackets(local, remote, file.get(), size);
  Notice(result == 0 ? "232" : "233", remote);
  CloseData();
  return result;
}

int IpSession::FileRecv(const std::string& local, const std::string& remote,
                        fs::Links links) {
  // The download goes beside the target, which a failure leaves as it was.
  fs::FileReplacement out;
  if (int err = out.Open(local, fs::FileReplacement::Rules::kPlainOpen, links); err != 0) {
    config::LogInfo("IP:FileRecv File Create Err[%s] RC=%d", local.c_str(), err);
    return kFileRecvFailed;
  }
  Trace("DG:IP FileRecv:%d:HDL %d", out.fd());
  if (PortCmd() != 0) return kFileRecvPort;
  char version = '\0';
  const bool stream = AsksStream(&version, true);
  std::string reply;
  const std::string request = "220" + remote;
  Trace("DG:IP Dir:%d:%s", request.c_str());
  int result = Transact(data_.get(), request, &reply);
  Trace("DG:IP Dir:%d:RC%d:%s", result, reply.c_str());
  if (result != 0) {
    CloseData();
    Notice("223", remote);
    return result;
  }
  if (const int code = ReplyCode(reply); code != 0) {
    config::LogInfo("Remote Open Err:%d", code);
    CloseData();
    return kFileRecvFailed;
  }
  const long size = std::atol(reply.c_str() + 3);
  Notice("220", remote);
  ui::ShowProgress(local, kProgressRecv, size, 0);
  result = stream ? ReceiveStream(local, remote, out.fd(), size)
                  : ReceivePackets(local, remote, out.fd(), size);
  if (result == 0) {
    // On the disk before it replaces the earlier file: the terminal hears of success and may
    // then delete the server's copy.
    const char* step = nullptr;
    if (int err = out.Commit(step, fs::FileReplacement::Flush::kToDisk); err != 0) {
      config::LogInfo("IP:FileRecv File Write Err[%s] RC=%d", local.c_str(), err);
      result = kFileRecvWrite;
    }
  }
  Notice(result == 0 ? "222" : "223", remote);
  CloseData();
  return result;
}

int IpSession::CopyCall(const std::string& local, const std::string& remote, bool databin,
                        std::string* name, fs::Links links) {
  name->clear();
  // The upload may find the server too old for "540"; the copy call then asks for "251".
  bool upload_540 = databin;
  int rc = Upload(local, remote, links, &upload_540);
  if (rc != 0) return rc;
  std::string reply;
  rc = Control(std::to_string(upload_540 ? 252 : 251) + remote, &reply);
  if (rc > 0) config::LogInfo("IP:Copy Call Cmd Error RC=%d", rc);
  if (rc != 0) return rc;
  *name = SplitFields(reply.substr(3))[0];
  return 0;
}

}  // namespace ipserver
