// The control connection: the reply reader, the log-in and the simple commands.
#include <cstring>

#include "base/strprintf.h"
#include "config/log.h"
#include "net/ftp_client.h"
#include "net/ftp_state.h"
#include "net/socket.h"

namespace net {
namespace ftp {

Conn& State() {
  static Conn conn;
  return conn;
}

bool SendLine(const std::string& line) {
  std::string_view text(line);
  if (text.size() >= 2 && text.substr(text.size() - 2) == "\r\n") text.remove_suffix(2);
  if (text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) {
    config::LogError("FTP:Refused: a name or value holds a line break");
    return false;
  }
  Conn& c = State();
  return SockSendAll(c.control, line.data(), static_cast<int>(line.size()), c.timings.send_ms) ==
         kSockOk;
}

bool Unreadable(int reply_class) {
  return reply_class == kReplyUnreadable && std::strncmp(State().reply, "QUIT", 4) != 0;
}

int ReadControlReply(int* code, int tag) {
  Conn& c = State();
  *code = 0;
  return FtpReadReply(c.control, c.reply, c.reply_size - 1, code, tag);
}

}  // namespace ftp

using ftp::State;

std::recursive_mutex& FtpLock() {
  static std::recursive_mutex lock;
  return lock;
}

void FtpSetControlPort(int port) {
  std::lock_guard<std::recursive_mutex> hold(FtpLock());
  State().control_port = port;
}

void FtpSetDataPort(int port) {
  std::lock_guard<std::recursive_mutex> hold(FtpLock());
  State().fixed_data_port = port;
}

void FtpSetVerbose(int debug_level) {
  std::lock_guard<std::recursive_mutex> hold(FtpLock());
  State().verbose = debug_level == 2;
}

bool FtpVerbose() {
  std::lock_guard<std::recursive_mutex> hold(FtpLock());
  return State().verbose;
}

void FtpSetTimings(const FtpTimings& timings) {
  std::lock_guard<std::recursive_mutex> hold(FtpLock());
  State().timings = timings;
}

bool FtpConnected() {
  std::lock_guard<std::recursive_mutex> hold(FtpLock());
  return State().connected;
}

std::string FtpServerAddress() {
  std::lock_guard<std::recursive_mutex> hold(FtpLock());
  return State().server;
}

std::string FtpConfirmation() {
  std::lock_guard<std::recursive_mutex> hold(FtpLock());
  return State().confirmation;
}

void FtpSetConfirmation(const std::string& text) {
  std::lock_guard<std::recursive_mutex> hold(FtpLock());
  State().confirmation = text.substr(0, 31);
}

std::string FtpLastReply() {
  std::lock_guard<std::recursive_mutex> hold(FtpLock());
  return State().reply;
}

namespace {

// The most a whole reply may take, all its lines together: far more than any greeting or
// listing of a server's features, and a bound for a server that sends line after line
// without end (or one endless line, which arrives as pieces of the buffer's size), which
// would otherwise hold the client for as long as it keeps sending.
constexpr long kReplyMax = 64 * 1024;

// One line as FtpReadLine reads it; *closed tells whether the line ended because the server
// closed the connection rather than with a line feed (or at the limit).
int ReadLine(int sock, char* buf, int limit, bool* closed) {
  const int wait = State().timings.reply_byte_ms;
  *closed = false;
  int count = 0;
  for (;;) {
    int got = 0;
    if (SockRecv(sock, buf + count, 1, wait, &got) != kSockOk) return -2;
    if (got == 0) {  // the server closed the connection
      *closed = true;
      return count;
    }
    ++count;
    if (buf[count - 1] == '\n') {
      int end = count - 1;
      if (end > 0 && buf[end - 1] == '\r') --end;
      buf[end] = '\0';
      return end;
    }
    if (count >= limit) return count;  // the rest of a longer line is the next line
  }
}

}  // namespace

int FtpReadLine(int sock, char* buf, int limit) {
  bool closed = false;
  return ReadLine(sock, buf, limit, &closed);
}

int FtpReadReply(int sock, char* buf, int limit, int* code, int tag) {
  long taken = 0;
  for (;;) {
    std::memset(buf, 0, static_cast<size_t>(limit) + 1);
    bool closed = false;
    const int n = ReadLine(sock, buf, limit, &closed);
    // A reply that does not come whole is no answer, whatever code its first lines carried:
    // "250-" and then silence or a close must not pass for a done CWD. A last line without
    // its line feed before the close still counts.
    if (n == -2 || (closed && n == 0)) {
      config::LogInfo("Reply error, timeout/close[%d]", tag);
      *code = 0;
      return kReplyUnreadable;
    }
    taken += n;
    const char* p = buf;
    while (*p == ' ') ++p;
    if (*p >= '0' && *p <= '9') {
      int value = 0;
      for (; *p >= '0' && *p <= '9'; ++p)
        if (value < 100000) value = value * 10 + (*p - '0');
      *code = value;
    } else if (buf[0] != '\0') {
      *code = -1;
    }
    const bool goes_on = buf[3] == '-' ||                                // the reply goes on
                         (*code == -1 && std::strncmp(buf, "   ", 3) == 0);  // a continuation
    if (!goes_on) break;
    if (closed || taken > kReplyMax) {
      config::LogInfo(closed ? "Reply error, timeout/close[%d]" : "Reply error, too long[%d]", tag);
      *code = 0;
      return kReplyUnreadable;
    }
  }
  const int hundreds = *code / 100;
  if (*code > 0 && (hundreds == 1 || hundreds == 2)) return kReplyPositive;
  if (*code > 0 && hundreds == 3) return kReplyIntermediate;
  if (*code > 0 && hundreds == 4) return kReplyTransient;
  return kReplyNegative;
}

int FtpConnect(const std::string& host, int reply_size, int data_size) {
  std::lock_guard<std::recursive_mutex> hold(FtpLock());
  ftp::Conn& c = State();
  if (c.connected) return 0;
  c.data = kNoSocket;
  c.control = kNoSocket;
  c.command_mode = 0;
  c.reply_size = std::min(reply_size, ftp::kBufferSize);
  (void)data_size;  // data always moves in the client's own block size
  c.data_size = ftp::kDataBufferSize;
  const std::string port = c.control_port != 0 ? std::to_string(c.control_port) : "21";
  if (SockConnect(&c.control, host, port) != kSockOk) return -1;
  c.server = SockPeerAddress();
  int code = 0;
  int cls = ftp::ReadControlReply(&code, 104);
  if (cls != kReplyPositive && cls != kReplyIntermediate) {
    FtpDisconnect();
    return -1;
  }
  c.connected = true;
  return 0;
}

void FtpDisconnect() {
  std::lock_guard<std::recursive_mutex> hold(FtpLock());
  ftp::Conn& c = State();
  if (c.control != kNoSocket) SockClose(c.control);
  if (c.data != kNoSocket) DataSockClose(c.data);
  c.control = kNoSocket;
  c.data = kNoSocket;
  c.connected = false;
}

int FtpUser(const std::string& user) {
  std::lock_guard<std::recursive_mutex> hold(FtpLock());
  if (!State().connected) return -1;
  if (!ftp::SendLine("USER " + user + "\r\n")) return -1;
  int code = 0;
  if (ftp::Unreadable(ftp::ReadControlReply(&code, 111))) return -1;
  return code == 331 ? 1 : 0;
}

int FtpPass(const std::string& text) {
  std::lock_guard<std::recursive_mutex> hold(FtpLock());
  ftp::Conn& c = State();
  if (!c.connected) return -1;
  const char* verb = c.command_mode == 1 ? "CIPHER" : "PASS";
  if (!ftp::SendLine(std::string(verb) + " " + text + "\r\n")) return -1;
  int code = 0;
  ftp::ReadControlReply(&code, 105);
  if (code == 230 || code == 220) return 0;
  if (code == 231) return 1;
  return -1;
}

bool FtpType(char type) {
  std::lock_guard<std::recursive_mutex> hold(FtpLock());
  if (!State().connected) return false;
  if (!ftp::SendLine(base::StrPrintf("TYPE %c\r\n", type))) return false;
  int code = 0;
  if (ftp::Unreadable(ftp::ReadControlReply(&code, 110))) return false;
  return code == 200;
}

int FtpCwd(const std::string& dir) {
  std::lock_guard<std::recursive_mutex> hold(FtpLock());
  if (!State().connected) return 0;
  if (!ftp::SendLine("CWD " + dir + "\r\n")) return 0;
  int code = 0;
  ftp::ReadControlReply(&code, 101);
  return code == 250 ? 1 : 0;
}

int FtpQuit() {
  std::lock_guard<std::recursive_mutex> hold(FtpLock());
  if (!State().connected) return 0;
  if (!ftp::SendLine("QUIT\r\n")) return 0;
  int code = 0;
  ftp::ReadControlReply(&code, 109);
  return code == 221 ? 1 : 0;
}

int FtpOpen(const std::string& host, const std::string& user, const std::string& password,
            const std::string& cipher, int passive) {
  std::lock_guard<std::recursive_mutex> hold(FtpLock());
  ftp::Conn& c = State();
  // The password is never written to the log.
  if (c.verbose) config::LogInfo("FTP:Open [%s][%s][%s]", host.c_str(), user.c_str(), "");
  int rc = FtpConnect(host, ftp::kBufferSize, ftp::kBufferSize);
  if (rc != 0) {
    if (c.verbose) config::LogEvent("FTP:open Error", config::kSeverityError, rc);
    return kFtpOpenConnect;
  }
  c.passive = passive != 0;
  if (c.verbose) config::LogInfo(c.passive ? "FTP:Passive on" : "FTP:Passive off");

  int result = 0;
  int asked = FtpUser(user);
  if (asked == -1) {
    result = kFtpOpenUser;
  } else if (asked == 1) {
    c.command_mode = 0;
    int pass = FtpPass(password);
    if (pass == -1) {
      result = kFtpOpenPass;
    } else if (pass == 1) {
      c.command_mode = 1;
      int ciphered = FtpPass(cipher);
      if (ciphered == 0) {
        // The confirmation: the 14 characters after the code and its blank.
        size_t len = std::strlen(c.reply);
        c.confirmation = len > 4 ? std::string(c.reply + 4, std::min<size_t>(14, len - 4)) : "";
      } else {
        result = ciphered == -1 ? kFtpOpenPass : kFtpOpenCipher;
      }
    }
  }
  if (result == 0) {
    if (FtpType('I')) {
      c.command_mode = 0;
      return 0;
    }
    if (c.verbose) config::LogError("FTP:Type failed");
    result = kFtpOpenType;
  }
  FtpClose();
  c.command_mode = 0;
  return result;
}

void FtpClose() {
  std::lock_guard<std::recursive_mutex> hold(FtpLock());
  ftp::Conn& c = State();
  if (c.connected) {
    FtpQuit();
    // "Conf. #" after the first 12 characters of the reply names the confirmation.
    if (std::strlen(c.reply) >= 19 && std::strncmp(c.reply + 12, "Conf. #", 7) == 0)
      c.confirmation = std::string(c.reply + 12).substr(0, 31);
  }
  FtpDisconnect();
}

}  // namespace net
