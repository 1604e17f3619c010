#pragma once
// The FTP client: one control connection for the whole process, its reply reader and log-in
// (control.cpp), the data transfers (data.cpp) and the whole file operations (ops.cpp).
//
// It speaks RFC 959 with the departures of the servers it is made for: a CIPHER command
// follows PASS when the server answers 231; 220 counts as success for PASS and CIPHER; the
// log-in always ends with TYPE I; the end of a multi-line reply is found by the fourth
// character of each line; any 1xx, 2xx or 3xx greeting is accepted; a confirmation number is
// taken from the QUIT reply; every reply byte has its own 30-second time-out; the PASV
// address is ignored (data goes to the control connection's server); COPY, COPYDEL, APPEND
// and APPDEL copy files on the server and are answered 220.
//
// The connection record is shared by every thread that uses FTP (a call on the line thread,
// a test from the window). FtpLock() serialises them: every operation below takes it, and a
// caller that needs several operations in a row without another thread in between holds it
// across them.
#include <mutex>
#include <string>

#include "fs/fileio.h"

namespace net {

// The lock over the connection record and the client's settings.
std::recursive_mutex& FtpLock();

// FtpReadReply's reply classes.
inline constexpr int kReplyPositive = 1;       // 1xx, 2xx
inline constexpr int kReplyIntermediate = -4;  // 3xx
inline constexpr int kReplyTransient = 0;      // 4xx
inline constexpr int kReplyNegative = -1;      // anything else, also no code
// Reading failed, the connection ended before the reply did (nothing came, or a multi-line
// reply was cut off), or the reply ran past 64 KiB; *code is then 0.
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

// The client's times: each reply byte, a data receive, the accept of an active data
// connection, and each send (a command line, a piece of a stored file) that the server
// leaves no room for.
struct FtpTimings {
  int reply_byte_ms = 30000;
  int data_ms = 30000;
  int accept_ms = 30000;
  int send_ms = 30000;
};

// Settings, each kept until set again.
void FtpSetControlPort(int port);  // 0: 21
void FtpSetDataPort(int port);     // fixed active data port; 0: the 8000-8999 rotation
void FtpSetVerbose(int debug_level);
// The verbose switch; the IP relay follows it too.
bool FtpVerbose();
void FtpSetTimings(const FtpTimings& timings);

// The control connection.
int FtpOpen(const std::string& host, const std::string& user, const std::string& password,
            const std::string& cipher, int passive);
void FtpClose();
int FtpConnect(const std::string& host, int reply_size, int data_size);
void FtpDisconnect();
bool FtpConnected();
// The dotted address of the connected server ("" when none).
std::string FtpServerAddress();
// The confirmation text, shared with the relay: filled by FtpOpen (CIPHER) and FtpClose
// (QUIT); the relay empties it before an explicit open.
std::string FtpConfirmation();
void FtpSetConfirmation(const std::string& text);

// One whole reply on sock into buf (limit bytes are used; buf holds limit + 1): its class;
// *code gets the reply code; buf holds the last line read.
int FtpReadReply(int sock, char* buf, int limit, int* code, int tag);
// One line: the count of bytes taken, or -2.
int FtpReadLine(int sock, char* buf, int limit);

// Commands on the open connection.
int FtpUser(const std::string& user);  // 1 password wanted, 0 not, -1 failed
int FtpPass(const std::string& text);  // 0 logged in, 1 cipher wanted, -1 refused or failed
bool FtpType(char type);
int FtpCwd(const std::string& dir);  // 1 done, 0 not
int FtpQuit();                       // 1 acknowledged, 0 not
// The last reply line read on the control connection.
std::string FtpLastReply();

// Data transfers on the open connection, to or from the open local file.
int FtpRetrieve(const std::string& name);             // 1 done, 0 not started or stopped, -1
int FtpStore(const std::string& name, long total);    // 1 done, 0 not started, -1 failed
int FtpServerCopy(const std::string& source, const std::string& target, int kind);  // 1 or 0
int FtpPasv(std::string* port);                       // 0 or -1
int FtpPort();                                        // 0 or -1
// The data port of a 227 reply line, as text: the fifth number times 256 plus the sixth (the
// address before them is not used). 0, or -1 when the line has no fifth comma or the numbers
// are too large to add up.
int FtpPasvPort(const char* line, std::string* port);
// The size a 150 reply announces: the number that opens the group before its first ")" when
// that group says "bytes"; 0 for none.
long FtpReplySize(const std::string& line);

// The whole operations: open and close the local file themselves; links tells how links on
// the local path are treated (fs/fileio.h).
int FtpGetDir(const std::string& local, fs::Links links = fs::Links::kFollow);
int FtpGetFile(const std::string& local, const std::string& remote,
               fs::Links links = fs::Links::kFollow);
int FtpChangeDir(const std::string& dir);
int FtpSendFile(const std::string& local, const std::string& remote,
                fs::Links links = fs::Links::kFollow);
int FtpSendDatabin(const std::string& local, fs::Links links = fs::Links::kFollow);
int FtpCopyFile(const std::string& source, const std::string& target, int kind);

}  // namespace net
