// FTP over TLS (explicit, RFC 4217, as vsftpd, curl and FileZilla speak it): AUTH TLS on the
// control connection, the data connections' protection, and TLS over each data connection,
// resuming the TLS session the server handed out last (servers such as vsftpd with
// require_ssl_reuse refuse a data connection that does not, so that a stranger cannot take
// the client's place).
#include <sys/socket.h>

#include "config/log.h"
#include "net/ftp_client.h"

namespace net {

bool FtpSession::StartControlTls(const std::string& host, const std::string& port) {
  if (!SendLine("AUTH TLS\r\n")) return false;
  int code = 0;
  ReadReply(&code, 113);
  // Only 234 starts TLS (RFC 4217); anything else ends the open here, before the log-in:
  // there is no going on in plain text.
  if (code != 234) {
    config::LogError("FTP:AUTH TLS refused by %s:%s: [%s]", host.c_str(), port.c_str(),
                     reply_.c_str());
    return false;
  }
  // Bytes the server sent after its 234 and before the handshake came in plain text: they
  // must never pass for replies received inside TLS.
  if (!pending_.empty()) {
    config::LogError("FTP:AUTH TLS to %s:%s: plain text after the 234 reply", host.c_str(),
                     port.c_str());
    return false;
  }
  if (tls_.Start(host, port, timings_.reply_byte_ms, &control_, {}, &control_tls_) != 0)
    return false;
  resume_ = {};
  tls_host_ = host;
  tls_port_ = port;
  return true;
}

bool FtpSession::ProtectData() {
  // PBSZ must come before PROT (RFC 4217); both after the log-in, as servers that take them
  // only from a user who is logged in require, and before TYPE I, so that a refusal fails the
  // open rather than the first transfer.
  for (const char* line : {"PBSZ 0\r\n", "PROT P\r\n"}) {
    if (!SendLine(line)) return false;
    int code = 0;
    ReadReply(&code, 114);
    if (code != 200) {
      config::LogError("FTP:%.6s refused: [%s]", line, reply_.c_str());
      return false;
    }
  }
  return true;
}

bool FtpSession::StartDataTls() {
  if (control_tls_ == nullptr || !data_) return true;
  // The data connection's certificate is checked against the name the control connection
  // was opened to, as the connection goes to the same server.
  const io::TlsResumption resume = resume_ ? resume_ : control_tls_->Resumption();
  if (tls_.Start(tls_host_, tls_port_, timings_.data_ms, &data_, resume, &data_tls_) != 0) {
    data_tls_ = nullptr;
    return false;
  }
  if (verbose_ && !data_tls_->resumed())
    config::LogInfo("FTP:Data connection's TLS session not resumed");
  return true;
}

void FtpSession::EndDataTls() {
  if (data_tls_ == nullptr) return;
  if (data_tls_->Shutdown(timings_.send_ms) != io::NetEnd::kOk) return;
  // The end of the stream on the socket too, for a server that waits for it rather than for
  // the close alert. Then what the server still sends is read to its end: the session it
  // handed out on this connection (TLS 1.3 sends it after the handshake, and an upload never
  // reads) is the one the next data connection resumes (see KeepDataSession).
  (void)::shutdown(data_tls_->fd(), SHUT_WR);
  data_tls_->SetBound(base::Deadline::In(timings_.data_ms));
  char rest[4096];
  while (data_tls_->Receive(rest, sizeof rest, timings_.data_ms).ok()) {
  }
}

void FtpSession::KeepDataSession() {
  // A server may take each session only once (TLS 1.3 tickets, which vsftpd keeps in its
  // cache and removes when used): every data connection resumes the latest session any
  // connection of ours was handed, not the control connection's first one again.
  if (data_tls_ != nullptr) resume_ = data_tls_->Resumption();
}

}  // namespace net
