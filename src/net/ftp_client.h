#pragma once
// The FTP client: a session owns one control connection, its settings, its reply buffer and
// its confirmation text; its reply reader and log-in (control.cpp), the data transfers
// (data.cpp) and the whole file operations (ops.cpp). Each user of FTP has a session of its
// own (a line's relay, the burst thread, an IP Test), so none ever waits for another.
//
// It speaks RFC 959 with the departures of the servers it is made for: a CIPHER command
// follows PASS when the server answers 231; 220 counts as success for PASS and CIPHER; the
// log-in always ends with TYPE I; the end of a multi-line reply is found by the fourth
// character of each line; any 1xx, 2xx or 3xx greeting is accepted; a confirmation number is
// taken from the QUIT reply; every reply byte has its own 30-second time-out; the PASV
// address is ignored (data goes to the control connection's server); COPY, COPYDEL, APPEND
// and APPDEL copy files on the server and are answered 220.
//
// Every wait is bounded and ends at once when the session's wake comes (a stop request): a
// reply also by its total time, a transfer also by a rate floor.
#include <memory>
#include <string>

#include "fs/fileio.h"
#include "io/socket_transport.h"
#include "io/tls_transport.h"
#include "io/wake.h"
#include "net/tls_client.h"

namespace net {

// ReadReply's reply classes.
inline constexpr int kReplyPositive = 1;       // 1xx, 2xx
inline constexpr int kReplyIntermediate = -4;  // 3xx
inline constexpr int kReplyTransient = 0;      // 4xx
inline constexpr int kReplyNegative = -1;      // anything else, also no code
// Reading failed, the connection ended before the reply did (nothing came, or a multi-line
// reply was cut off), the reply ran past 64 KiB or past its total time; *code is then 0.
inline constexpr int kReplyUnreadable = -2;

// FtpOpen results.
inline constexpr int kFtpOpenConnect = -4;
inline constexpr int kFtpOpenUser = -5;
inline constexpr int kFtpOpenPass = -6;
inline constexpr int kFtpOpenCipher = -8;
inline constexpr int kFtpOpenType = -10;

// Results of the whole operations.
inline constexpr int kFtpCreateFailed = -131;
inline constexpr int kFtpCwdFailed = -132;
inline constexpr int kFtpGetFailed = -133;
inline constexpr int kFtpNoFileToSend = -134;
inline constexpr int kFtpSendFailed = -135;

// Results of Retrieve and Store.
inline constexpr int kTransferDone = 1;
inline constexpr int kTransferNotStarted = 0;  // also a stopped retrieve
inline constexpr int kTransferFailed = -1;

// ServerCopy's kinds.
inline constexpr int kCopyKindCopy = 0;
inline constexpr int kCopyKindAppend = 1;
inline constexpr int kCopyKindCopyDel = 10;
inline constexpr int kCopyKindAppDel = 11;

// The client's times. The per-wait ones: each reply byte, a data receive, the accept of an
// active data connection, each send (a command line, a piece of a stored file) that the
// server leaves no room for. The bounds: a whole reply (greeting included), the connect, the
// rate floor of a transfer (fewer than floor_bytes within floor_window_ms fails it as a
// time-out does), and the replies that put the control connection back in step after an
// abandoned transfer.
struct FtpTimings {
  int reply_byte_ms = 30000;
  int data_ms = 30000;
  int accept_ms = 30000;
  int send_ms = 30000;
  int reply_total_ms = 120000;
  int connect_ms = 120000;
  int floor_bytes = 1024;
  int floor_window_ms = 60000;
  int resync_ms = 30000;
};

// What a retrieve asks for: a file (RETR with its name) or the listing (LIST).
enum class FtpFetch { kFile, kListing };
// The secret a log-in step sends: the password (PASS) or the cipher value (CIPHER).
enum class FtpSecret { kPassword, kCipher };

class FtpSession {
 public:
  // wake ends every wait of the session at once (the stop request; an empty one: none).
  explicit FtpSession(const FtpTimings& timings = {}, io::Wake wake = {});
  ~FtpSession();
  FtpSession(const FtpSession&) = delete;
  FtpSession& operator=(const FtpSession&) = delete;

  // Settings, each kept until set again.
  void SetControlPort(int port) { control_port_ = port; }  // 0: 21
  void SetDataPort(int port) { fixed_data_port_ = port; }  // fixed active port; 0: rotation
  void SetVerbose(int debug_level) { verbose_ = debug_level == 2; }
  // FTP over TLS (explicit, RFC 4217) when tls is on: AUTH TLS right after the greeting, the
  // log-in inside TLS, PBSZ 0 and PROT P before TYPE I, and every data connection in TLS
  // resuming the session of the server (see KeepDataSession). Off: the plain bytes.
  void SetTls(TlsClient tls) { tls_ = std::move(tls); }
  bool verbose() const { return verbose_; }
  const FtpTimings& timings() const { return timings_; }

  // The control connection: Connect 0 or -1 (0 at once when connected).
  int Connect(const std::string& host);
  void Disconnect();
  bool connected() const { return connected_; }
  // The dotted address of the connected server ("" when none).
  const std::string& server_address() const { return server_; }
  // The confirmation text: filled by Open (CIPHER) and Close (QUIT), at most 31 characters.
  const std::string& confirmation() const { return confirmation_; }
  void SetConfirmation(const std::string& text) { confirmation_ = text.substr(0, 31); }
  // The last reply line read on the control connection.
  const std::string& last_reply() const { return reply_; }

  // Log-in and close: Open 0 or one of the kFtpOpen results; Close sends QUIT, takes the
  // confirmation number and disconnects.
  int Open(const std::string& host, const std::string& user, const std::string& password,
           const std::string& cipher, int passive);
  void Close();

  // Commands on the open connection; each fails at once when not connected.
  int User(const std::string& user);                 // 1 password wanted, 0 not, -1 failed
  int Pass(const std::string& text, FtpSecret verb);  // 0 in, 1 cipher wanted, -1 failed
  bool Type(char type);
  int Cwd(const std::string& dir);  // 1 done, 0 not
  int Quit();                       // 1 acknowledged, 0 not
  int Pasv(std::string* port);      // 0 or -1; EPSV on an IPv6 control connection
  int Port();                       // 0 or -1; EPRT on an IPv6 control connection

  // Data transfers to or from local_fd: the kTransfer results.
  int Retrieve(const std::string& name, FtpFetch fetch, int local_fd);
  int Store(const std::string& name, long total, int local_fd);
  int ServerCopy(const std::string& source, const std::string& target, int kind);  // 1 or 0

  // The whole operations: each opens and closes its local file; links tells how links on the
  // local path are treated (config/fileio.h). 0 or a kFtp result.
  int GetDir(const std::string& local, fs::Links links = fs::Links::kFollow);
  int GetFile(const std::string& local, const std::string& remote,
              fs::Links links = fs::Links::kFollow);
  int ChangeDir(const std::string& dir);
  int SendFile(const std::string& local, const std::string& remote,
               fs::Links links = fs::Links::kFollow);
  int SendDatabin(const std::string& local, fs::Links links = fs::Links::kFollow);
  int CopyFile(const std::string& source, const std::string& target, int kind);

 private:
  // How a transfer that will not read its final reply left the server.
  enum class Abandon { kQuiet, kAbort, kDiskFull };

  bool SendLine(const std::string& line);
  // One whole reply into the reply buffer (its last line): its class; *code its code. It
  // must complete within the reply's total time and by limit.
  int ReadReply(int* code, int tag, base::Deadline limit = base::Deadline::Never());
  bool Unreadable(int reply_class) const;
  bool PrepareData(std::string* port);
  bool OpenPassive(const std::string& port);
  bool AcceptActive();
  // AUTH TLS and the handshake on the control connection just greeted: false (and the
  // connection to be dropped) when the server refuses it or the handshake fails.
  bool StartControlTls(const std::string& host, const std::string& port);
  // PBSZ 0 and PROT P after the log-in: false when the server refuses either.
  bool ProtectData();
  // TLS over the data connection once the server has answered the transfer's command with
  // 1xx (the server starts its side then): true at once without TLS.
  bool StartDataTls();
  // The close alert at the end of a stored file's data, so the server sees a whole upload.
  void EndDataTls();
  // Keeps the data connection's TLS session for the next data connection to resume.
  void KeepDataSession();
  void CloseData();
  void Resync(Abandon how);
  int Fetch(const std::string& local, const std::string& remote, FtpFetch fetch,
            const char* failed_line, fs::Links links);
  int Send(const std::string& local, const std::string& remote, long total,
           const char* sent_line, const char* failed_line, const std::string& failed_name,
           fs::Links links);

  FtpTimings timings_;
  io::Wake wake_;
  int control_port_ = 0;
  int fixed_data_port_ = 0;
  int next_data_port_ = 8000;
  bool verbose_ = false;

  std::unique_ptr<io::SocketTransport> control_;
  std::string pending_;  // control bytes received past the last line taken
  std::unique_ptr<io::SocketTransport> data_;
  TlsClient tls_;
  std::string tls_host_;  // the name the control connection was opened to, for the checks
  std::string tls_port_;
  io::TlsTransport* control_tls_ = nullptr;  // control_ when in TLS
  io::TlsTransport* data_tls_ = nullptr;     // data_ when in TLS
  io::TlsResumption resume_;                 // what the next data connection resumes
  base::UniqueFd listener_;  // the listening port of an active transfer
  bool connected_ = false;
  bool passive_ = false;
  std::string server_;
  std::string reply_;
  std::string confirmation_;
};

// The entry points the client is known by, over a session.
int FtpOpen(FtpSession& s, const std::string& host, const std::string& user,
            const std::string& password, const std::string& cipher, int passive);
void FtpClose(FtpSession& s);

// The one reply reader of the control connection: one whole reply from control, whose bytes
// are taken in pieces and kept in pending for the next reply; *line gets its last line, *code
// its code (0 when none), and the result is its class. Each wait for a byte has byte_ms; the
// whole reply must complete by bound. tag names the command in the log line of a failure.
int FtpReadReply(io::SocketTransport& control, std::string& pending, std::string* line,
                 int* code, int tag, int byte_ms, base::Deadline bound);

// The data port of a 227 reply line, as text: the fifth number times 256 plus the sixth (the
// address before them is not used). 0, or -1 when the line has no fifth comma or the numbers
// are too large to add up.
int FtpPasvPort(const char* line, std::string* port);
// The data port of a 229 reply line (EPSV), as text: the number between the third and the
// fourth of the delimiters in the group "(|||port|)" (any one printable character may stand
// for "|"). 0, or -1 when the line has no such group or the port is not 1 to 65535.
int FtpEpsvPort(const char* line, std::string* port);
// The size a 150 reply announces: the number that opens the group before its first ")" when
// that group says "bytes"; 0 for none.
long FtpReplySize(const std::string& line);

}  // namespace net
