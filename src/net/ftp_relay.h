#pragma once
// The FTP relay of one line: carries out relay requests built from a terminal's FTP requests,
// keeps its session's connection open from one request to the next within a call (opening it
// with the defaults when a request needs it), and answers with the text the terminal gets. A
// one-entry register file remembers the last file sent, so that a second send of it is
// answered "ALREADY SENT".
#include <array>
#include <string>

#include "fs/access.h"
#include "fs/fileio.h"
#include "io/wake.h"
#include "net/ftp_client.h"

namespace net {

// Relay results besides 0 and the operations' negative codes.
inline constexpr int kRelayEmptyName = 1;
inline constexpr int kRelayInvalid = 99;

// The relay's operations, by their relay codes.
enum class FtpOp {
  kOpen = 1, kClose = 2, kDir = 3, kSend = 4, kSendAlways = 44, kRecv = 5, kCwd = 6,
  kCipher = 7, kDatabin = 8, kCopy = 9, kAppend = 10, kCopyDel = 11, kAppDel = 12,
  kUnknown = 0,
};

// One relay request. Only the fields of its operation are used.
struct FtpRequest {
  FtpOp op = FtpOp::kUnknown;
  int code = 0;  // the code as given; an unknown one is answered with it
  std::string host, user, password;  // kOpen; each empty one: its default
  std::string local;   // kDir (empty: "ftpdir"), kRecv, kSend, kSendAlways, kDatabin
  std::string remote;  // kRecv, kSend, kSendAlways; empty: the local path
  std::string dir;     // kCwd
  std::string value;   // kCipher
  std::string source, target;  // kCopy, kAppend, kCopyDel, kAppDel
  // The fields as the command string gave them, for the log line alone.
  std::array<std::string, 4> given;
};

// A request of the relay code and its three fields, each as the relay command string would
// carry it.
FtpRequest MakeFtpRequest(int code, const std::string& f1, const std::string& f2,
                          const std::string& f3);
// A relay command string (the code, then up to three fields, separated by ",") as a request.
FtpRequest ParseFtpCommand(const std::string& command);

// A relay command cut at each "," into the code and up to three fields of at most 255
// characters; further parts are dropped. The IP relay splits its commands the same way.
std::array<std::string, 4> SplitRelayCommand(const std::string& command);
// The code and three fields of a request built from its parts, each field cut as the split
// of a command string cuts it (a "," inside a field is kept). The IP relay's requests too.
std::array<std::string, 4> RelayFields(int code, const std::string& f1, const std::string& f2,
                                       const std::string& f3);

class FtpRelay {
 public:
  // The session's times and wake (the line's stop request).
  FtpRelay(const FtpTimings& timings, io::Wake wake);
  FtpRelay(const FtpRelay&) = delete;
  FtpRelay& operator=(const FtpRelay&) = delete;

  FtpSession& session() { return session_; }

  // The defaults of an open (settings host, user, password); marks the connection not open.
  void SetDefaults(const std::string& host, const std::string& user,
                   const std::string& password);
  // Where the sent-file register lives and whether it is used: FTPSENDX.INI in workdir, or
  // FTPSEND<n>.INI on line n. With access confined to roots, the register file is checked as
  // every file the terminal reaches: outside the roots, or through a link, it is neither read
  // nor written.
  void SetRegister(const std::string& workdir, bool lastftpsend, int line_number,
                   const fs::AccessPolicy& access = {});
  // Closes the relay's connection when it is open (the end of a call).
  void CloseIfOpen();
  // Forgets the cipher value kept for the next log-in; every IP relay command does this.
  void ForgetCipher() { cipher_.clear(); }
  bool open() const { return open_; }

  // One request: reply gets the text for the terminal. 0 success, 1 a required name is
  // empty, 99 an unknown code, else the failed operation's code. links: how links on the
  // local file's path are treated.
  int Execute(int passive, const FtpRequest& request, std::string* reply,
              fs::Links links = fs::Links::kFollow);

  // The register: action 0 checks (0 when it holds exactly path), 1 records path (0, or the
  // write's failure). -1 when the register is off, refused by the access check, for any
  // other action, and from 1 for a path the register could not give back unchanged.
  int SentRegister(int action, const std::string& path);

 private:
  std::string RegisterPath() const;

  FtpSession session_;
  bool open_ = false;
  std::string host_, user_, password_;
  std::string cipher_;
  std::string workdir_;
  bool lastftpsend_ = false;
  int line_number_ = 0;
  fs::AccessPolicy access_;
};

// The relay command string as the relay's interface knows it: parsed, then executed.
int FtpCommand(FtpRelay& relay, int passive, const std::string& command, std::string* reply,
               fs::Links links = fs::Links::kFollow);

}  // namespace net
