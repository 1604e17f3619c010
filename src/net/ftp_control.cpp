// The control connection: the reply reader, the log-in and the simple commands.
#include <algorithm>
#include <cstring>

#include "base/strprintf.h"
#include "config/log.h"
#include "net/connect.h"
#include "net/ftp_client.h"

namespace net {
namespace {

// The usable size of a reply line: the rest of a longer line is read as the next line.
constexpr size_t kReplyLineMax = 2047;
// The most a whole reply may take, all its lines together: far more than any greeting or
// listing of a server's features, and a bound for a server that sends line after line
// without end (or one endless line, which arrives as pieces of the line's size).
constexpr long kReplyMax = 64 * 1024;
// Control bytes are taken from the socket in pieces of this size and kept for the next line.
constexpr size_t kControlPiece = 512;

}  // namespace

FtpSession::FtpSession(const FtpTimings& timings, io::Wake wake)
    : timings_(timings), wake_(std::move(wake)) {}

FtpSession::~FtpSession() = default;

bool FtpSession::SendLine(const std::string& line) {
  std::string_view text(line);
  if (text.size() >= 2 && text.substr(text.size() - 2) == "\r\n") text.remove_suffix(2);
  if (text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) {
    config::LogError("FTP:Refused: a name or value holds a line break");
    return false;
  }
  if (!control_) return false;
  control_->SetBound(base::Deadline::Never());
  return control_->Send(line.data(), line.size(), timings_.send_ms).ok();
}

bool FtpSession::Unreadable(int reply_class) const {
  return reply_class == kReplyUnreadable && reply_.compare(0, 4, "QUIT") != 0;
}

namespace {

// One line: false when a receive failed (its own wait, the reply's total time, the wake);
// *closed when the line ended because the server closed the connection rather than with a
// line feed (or at the line's size). The line goes to *line without its CR LF.
bool ReadLine(io::SocketTransport& control, std::string& pending, int byte_ms,
              std::string* line, bool* closed) {
  *closed = false;
  line->clear();
  for (;;) {
    size_t taken = 0;
    bool ended = false;
    while (taken < pending.size() && !ended) {
      const char ch = pending[taken++];
      if (ch == '\n') {
        if (!line->empty() && line->back() == '\r') line->pop_back();
        ended = true;
      } else {
        line->push_back(ch);
        ended = line->size() >= kReplyLineMax;
      }
    }
    pending.erase(0, taken);
    if (ended) return true;
    char piece[kControlPiece];
    const io::NetResult r = control.Receive(piece, sizeof piece, byte_ms);
    if (r.end == io::NetEnd::kClosed) {
      *closed = true;
      return true;
    }
    if (!r.ok()) return false;
    pending.append(piece, r.count);
  }
}

}  // namespace

int FtpReadReply(io::SocketTransport& control, std::string& pending, std::string* line,
                 int* code, int tag, int byte_ms, base::Deadline bound) {
  *code = 0;
  line->clear();
  // The whole reply, however steadily its bytes trickle in, has its total time.
  control.SetBound(bound);
  long taken = 0;
  int result = kReplyUnreadable;
  for (;;) {
    bool closed = false;
    const bool read = ReadLine(control, pending, byte_ms, line, &closed);
    // A reply that does not come whole is no answer, whatever code its first lines carried:
    // "250-" and then silence or a close must not pass for a done CWD. A last line without
    // its line feed before the close still counts.
    if (!read || (closed && line->empty())) {
      config::LogInfo("Reply error, timeout/close[%d]", tag);
      *code = 0;
      break;
    }
    taken += static_cast<long>(line->size());
    const char* p = line->c_str();
    while (*p == ' ') ++p;
    if (*p >= '0' && *p <= '9') {
      int value = 0;
      for (; *p >= '0' && *p <= '9'; ++p)
        if (value < 100000) value = value * 10 + (*p - '0');
      *code = value;
    } else if (!line->empty()) {
      *code = -1;
    }
    const bool goes_on = (line->size() > 3 && (*line)[3] == '-') ||      // the reply goes on
                         (*code == -1 && line->compare(0, 3, "   ") == 0);  // a continuation
    if (!goes_on) {
      const int hundreds = *code / 100;
      result = *code > 0 && (hundreds == 1 || hundreds == 2) ? kReplyPositive
               : *code > 0 && hundreds == 3                  ? kReplyIntermediate
               : *code > 0 && hundreds == 4                  ? kReplyTransient
                                                             : kReplyNegative;
      break;
    }
    if (closed || taken > kReplyMax) {
      config::LogInfo(closed ? "Reply error, timeout/close[%d]" : "Reply error, too long[%d]", tag);
      *code = 0;
      break;
    }
  }
  control.SetBound(base::Deadline::Never());
  return result;
}

int FtpSession::ReadReply(int* code, int tag, base::Deadline limit) {
  *code = 0;
  reply_.clear();
  if (!control_) return kReplyUnreadable;
  return FtpReadReply(*control_, pending_, &reply_, code, tag, timings_.reply_byte_ms,
                      base::Deadline::In(timings_.reply_total_ms).Min(limit));
}

int FtpSession::Connect(const std::string& host) {
  if (connected_) return 0;
  Disconnect();
  const std::string port = control_port_ != 0 ? std::to_string(control_port_) : "21";
  Connected made;
  SockError error;
  if (ConnectTransport(host, port, wake_, timings_.connect_ms, &made, &error) != kSockOk)
    return -1;
  control_ = std::move(made.transport);
  server_ = made.peer;
  int code = 0;
  const int cls = ReadReply(&code, 104);
  if (cls != kReplyPositive && cls != kReplyIntermediate) {
    Disconnect();
    return -1;
  }
  if (tls_.on() && !StartControlTls(host, port)) {
    Disconnect();
    return -1;
  }
  connected_ = true;
  return 0;
}

void FtpSession::Disconnect() {
  control_tls_ = nullptr;
  control_.reset();
  pending_.clear();
  CloseData();
  connected_ = false;
}

int FtpSession::User(const std::string& user) {
  if (!connected_) return -1;
  if (!SendLine("USER " + user + "\r\n")) return -1;
  int code = 0;
  if (Unreadable(ReadReply(&code, 111))) return -1;
  return code == 331 ? 1 : 0;
}

int FtpSession::Pass(const std::string& text, FtpSecret verb) {
  if (!connected_) return -1;
  const char* word = verb == FtpSecret::kCipher ? "CIPHER" : "PASS";
  if (!SendLine(std::string(word) + " " + text + "\r\n")) return -1;
  int code = 0;
  ReadReply(&code, 105);
  if (code == 230 || code == 220) return 0;
  if (code == 231) return 1;
  return -1;
}

bool FtpSession::Type(char type) {
  if (!connected_) return false;
  if (!SendLine(base::StrPrintf("TYPE %c\r\n", type))) return false;
  int code = 0;
  if (Unreadable(ReadReply(&code, 110))) return false;
  return code == 200;
}

int FtpSession::Cwd(const std::string& dir) {
  if (!connected_) return 0;
  if (!SendLine("CWD " + dir + "\r\n")) return 0;
  int code = 0;
  ReadReply(&code, 101);
  return code == 250 ? 1 : 0;
}

int FtpSession::Quit() {
  if (!connected_) return 0;
  if (!SendLine("QUIT\r\n")) return 0;
  int code = 0;
  ReadReply(&code, 109);
  return code == 221 ? 1 : 0;
}

int FtpSession::Open(const std::string& host, const std::string& user,
                     const std::string& password, const std::string& cipher, int passive) {
  // The password is never written to the log.
  if (verbose_) config::LogInfo("FTP:Open [%s][%s][%s]", host.c_str(), user.c_str(), "");
  if (Connect(host) != 0) {
    if (verbose_) config::LogEvent("FTP:open Error", config::kSeverityError, -1);
    return kFtpOpenConnect;
  }
  passive_ = passive != 0;
  if (verbose_) config::LogInfo(passive_ ? "FTP:Passive on" : "FTP:Passive off");

  int result = 0;
  const int asked = User(user);
  if (asked == -1) {
    result = kFtpOpenUser;
  } else if (asked == 1) {
    const int pass = Pass(password, FtpSecret::kPassword);
    if (pass == -1) {
      result = kFtpOpenPass;
    } else if (pass == 1) {
      const int ciphered = Pass(cipher, FtpSecret::kCipher);
      if (ciphered == 0) {
        // The confirmation: the 14 characters after the code and its blank.
        confirmation_ = reply_.size() > 4 ? reply_.substr(4, 14) : "";
      } else {
        result = ciphered == -1 ? kFtpOpenPass : kFtpOpenCipher;
      }
    }
  }
  if (result == 0 && control_tls_ != nullptr && !ProtectData()) result = kFtpOpenType;
  if (result == 0) {
    if (Type('I')) return 0;
    if (verbose_) config::LogError("FTP:Type failed");
    result = kFtpOpenType;
  }
  Close();
  return result;
}

void FtpSession::Close() {
  if (connected_) {
    Quit();
    // "Conf. #" after the first 12 characters of the reply names the confirmation.
    if (reply_.size() >= 19 && reply_.compare(12, 7, "Conf. #") == 0)
      confirmation_ = reply_.substr(12, 31);
  }
  Disconnect();
}

int FtpOpen(FtpSession& s, const std::string& host, const std::string& user,
            const std::string& password, const std::string& cipher, int passive) {
  return s.Open(host, user, password, cipher, passive);
}

void FtpClose(FtpSession& s) { s.Close(); }

}  // namespace net
