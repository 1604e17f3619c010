// File transfers on the data connection. Uploads are written beside their target and
// renamed into place only when complete (PendingFile); downloads read the file as the
// confined lookup found it.
//   stream upload:   "530"/"540" + 8-digit size + name -> "000", then exactly size raw bytes,
//                    then the result packet, whose sequence byte is the request's plus one
//                    (the byte of the client's "101230" notice, which the client expects)
//   packet upload:   "230" name -> "000"; "231" + bytes -> "000" each; "232" name -> "000"
//   download:        "220" name -> "000<size>"; then "521" (the whole file raw, no reply)
//                    or "221" -> "000" + up to --block bytes, "999" at the end; "222" -> "000"
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/write_all.h"
#include "dockipd/data.h"
#include "dockipd/log.h"
#include "dockipd/reply.h"
#include "dockipd/server.h"
#include "net/socket.h"

namespace dockipd {
namespace {

// The size field of a stream upload: "%8.8ld" on the client's side.
constexpr size_t kSizeDigits = 8;

}  // namespace

void DataConnection::Stored(const std::string& name, const Tree::Place& place, long bytes,
                            const char* how) {
  std::string dir;
  if (!server_.tree().Relative(place.dir.get(), &dir)) dir.clear();
  const std::string relative = dir.empty() ? place.leaf : dir + "/" + place.leaf;
  session_.Remember({name, relative});
  session_.Note("stored %s (%ld bytes, %s)", Printable(relative).c_str(), bytes, how);
}

int DataConnection::CreateUpload(const std::string& name, std::unique_ptr<PendingFile>* file,
                                 std::string* text) {
  TreePath path;
  if (!session_.Resolve(name, &path, text)) return kNameRefused;
  Tree::Place place;
  if (int code = server_.tree().Locate(path, &place); code != kOk) {
    *text = code == kNotFound ? "no such directory" : "name refused";
    return code;
  }
  if (PendingFile::Create(std::move(place), file) != kOk) {
    session_.Note("cannot store %s: %s", Printable(name).c_str(), std::strerror(errno));
    *text = "cannot create the file";
    return kCannotWrite;
  }
  return kOk;
}

bool DataConnection::StreamUpload(const std::string& rest, bool data_bin) {
  if (rest.size() < kSizeDigits || rest.find_first_not_of("0123456789") < kSizeDigits)
    return Refuse(kUnknown, "malformed size");
  const long size = std::stol(rest.substr(0, kSizeDigits));
  const std::string name = rest.substr(kSizeDigits);
  std::unique_ptr<PendingFile> file;
  std::string text;
  if (int code = CreateUpload(name, &file, &text); code != kOk) return Refuse(code, text.c_str());
  if (!Reply(Answer(kOk))) return false;

  const int timeout = server_.options().timeout_ms;
  long have = 0;
  bool written = true;
  int write_errno = 0;
  char buf[65536];
  while (have < size) {
    const int want = static_cast<int>(std::min<long>(sizeof buf, size - have));
    int got = 0;
    const int rc = net::SockRecv(sock_, buf, want, timeout, &got);
    if (rc != net::kSockOk || got == 0) {
      const int err = net::SockLastError().number;
      const std::string reason = rc == net::kSockOk ? "the connection closed"
                                 : err == EAGAIN ? "no data for " + std::to_string(timeout) + " ms"
                                                 : std::strerror(err);
      // The temporary file goes first (whoever reads the log finds it gone); whatever had
      // the target's name before stays as it was.
      file.reset();
      session_.Note("upload of %s cut off after %ld of %ld bytes (%s); nothing stored",
                    Printable(name).c_str(), have, size, reason.c_str());
      return false;
    }
    // A failed write does not stop the receive: the stream is taken whole, so that the
    // result packet still comes in step.
    if (written &&
        base::WriteAll(file->fd(), buf, static_cast<size_t>(got)) != static_cast<size_t>(got)) {
      written = false;
      write_errno = errno;
    }
    have += got;
  }
  const int result = written ? file->Commit() : kCannotWrite;
  if (result == kOk) {
    Stored(name, file->place(), size, data_bin ? "stream, data-bin" : "stream");
  } else {
    session_.Note("cannot store %s: %s", Printable(name).c_str(),
                  std::strerror(written ? errno : write_errno));
  }
  return SendReply(sock_, static_cast<unsigned char>(seq_ + 1), Answer(result));
}

bool DataConnection::UploadStart(const std::string& name) {
  if (upload_) {
    session_.Note("upload of %s discarded: a new one begins", Printable(upload_name_).c_str());
    upload_.reset();
  }
  std::string text;
  if (int code = CreateUpload(name, &upload_, &text); code != kOk)
    return Refuse(code, text.c_str());
  upload_name_ = name;
  upload_bytes_ = 0;
  return Reply(Answer(kOk));
}

bool DataConnection::UploadBlock(const std::string& bytes) {
  if (!upload_) return Refuse(kOutOfOrder, "no upload begun");
  if (base::WriteAll(upload_->fd(), bytes.data(), bytes.size()) != bytes.size()) {
    session_.Note("cannot write %s: %s", Printable(upload_name_).c_str(), std::strerror(errno));
    return Refuse(kCannotWrite, "cannot write the file");
  }
  upload_bytes_ += static_cast<long>(bytes.size());
  return Reply(Answer(kOk));
}

// The file goes where "230" named it; the name given here is only compared, for the log.
bool DataConnection::UploadEnd(const std::string& name) {
  if (!upload_) return Refuse(kOutOfOrder, "no upload begun");
  if (name != upload_name_)
    session_.Note("upload end names %s, the upload is %s", Printable(name).c_str(),
                  Printable(upload_name_).c_str());
  std::unique_ptr<PendingFile> file = std::move(upload_);
  if (file->Commit() != kOk) {
    session_.Note("cannot store %s: %s", Printable(upload_name_).c_str(), std::strerror(errno));
    return Refuse(kCannotWrite, "cannot rename the file into place");
  }
  Stored(upload_name_, file->place(), upload_bytes_, "packets");
  return Reply(Answer(kOk));
}

bool DataConnection::DownloadStart(const std::string& name) {
  download_.reset();
  TreePath path;
  std::string why;
  if (!session_.Resolve(name, &path, &why)) return Refuse(kNameRefused, why.c_str());
  int err = 0;
  base::UniqueFd file = server_.tree().Open(path.path, O_RDONLY, &err);
  struct stat st;
  if (!file) {
    const int code = LookupCode(err, kFileFailed);
    session_.Note("cannot send %s: %s", Printable(name).c_str(), std::strerror(err));
    return Refuse(code, code == kNotFound ? "no such file" : "cannot read the file");
  }
  if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    session_.Note("cannot send %s: not a file", Printable(name).c_str());
    return Refuse(kNotFound, "not a file");
  }
  download_ = std::move(file);
  download_name_ = name;
  download_size_ = static_cast<long>(st.st_size);
  download_sent_ = 0;
  return Reply(Answer(kOk, std::to_string(download_size_)));
}

bool DataConnection::DownloadBlock() {
  if (!download_) return Refuse(kOutOfOrder, "no download begun");
  std::string block(static_cast<size_t>(server_.options().block), '\0');
  ssize_t n;
  do {
    n = ::read(download_.get(), block.data(), block.size());
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    session_.Note("cannot read %s: %s", Printable(download_name_).c_str(), std::strerror(errno));
    return Refuse(kFileFailed, "cannot read the file");
  }
  if (n == 0) {
    session_.Note("sent %s (%ld bytes, packets)", Printable(download_name_).c_str(),
                  download_sent_);
    return Reply(Answer(kEnd));
  }
  download_sent_ += n;
  block.resize(static_cast<size_t>(n));
  return Reply(Answer(kOk, block));
}

// The rest of the announced size, raw, by sendfile. No reply packet: the client counts the
// bytes. A file that shrank since "220" ends the connection, which ends the client's wait.
bool DataConnection::StreamDownload() {
  if (!download_) return Refuse(kOutOfOrder, "no download begun");
  base::UniqueFd file = std::move(download_);
  while (download_sent_ < download_size_) {
    const int want = static_cast<int>(std::min<long>(download_size_ - download_sent_, 1 << 20));
    int sent = 0;
    if (net::DataSockSendFile(sock_, file.get(), want, 0, &sent) != net::kSockOk) {
      session_.Note("sending %s failed after %ld bytes", Printable(download_name_).c_str(),
                    download_sent_);
      return false;
    }
    if (sent == 0) {
      session_.Note("%s shrank to %ld bytes while it was sent", Printable(download_name_).c_str(),
                    download_sent_);
      return false;
    }
    download_sent_ += sent;
  }
  session_.Note("sent %s (%ld bytes, stream)", Printable(download_name_).c_str(), download_sent_);
  // For an empty file the client would wait out a receive time-out for the end; closing
  // the connection ends that wait at once.
  return download_size_ > 0;
}

bool DataConnection::DownloadEnd() {
  if (!download_) return Refuse(kOutOfOrder, "no download begun");
  download_.reset();
  return Reply(Answer(kOk));
}

}  // namespace dockipd
