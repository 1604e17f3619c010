#pragma once
// The HTTP command client: one file operation against a web server that understands a fixed
// set of request paths. Each call opens its own connection, sends hand-built HTTP/1.1 requests
// and reads the response headers; the server's verdict is the "Return-Code:" header, and the
// status line is not examined. An upload is two requests over one connection: the server first
// accepts or names the upload, then receives the body.
//
// Values go into a request line as the terminal sent them; only a blank, "&", "#", "?", "%"
// and bytes above 0x7E become %XX, so that no name can change the request and the server finds
// the name it was given. A value with a control byte is refused before anything is sent. A
// Return-Code that is not a number makes the response unreadable (99).
//
// Calls are serialised: one at a time in the whole process.
#include <string>

#include "fs/fileio.h"

namespace http {

// Operation codes.
inline constexpr int kListing = 1;
inline constexpr int kFetch = 2;
inline constexpr int kUploadOrder = 3;
inline constexpr int kUploadFile = 4;
inline constexpr int kUploadNamedByServer = 33;
inline constexpr int kCopy = 5;
inline constexpr int kAppend = 6;
inline constexpr int kDelete = 7;
inline constexpr int kExec = 8;

// Results besides 0 and the server's Return-Code values.
inline constexpr int kNoHost = 1;
inline constexpr int kNoPort = 2;
inline constexpr int kNoLocalPath = 3;
inline constexpr int kNoRemoteName = 4;
inline constexpr int kNoFileToSend = 5;
inline constexpr int kControlByte = 6;      // a value holds CR, LF or another control byte
inline constexpr int kBodyShort = 71;       // the upload body sent differs from the file size
inline constexpr int kLocalWriteFailed = 72;  // a downloaded piece could not be stored
inline constexpr int kBodyMissing = 96;     // a counted body ended before its first byte
inline constexpr int kBodyCut = 97;         // a counted body ended short, or a body stopped
                                            // coming (a receive timed out or failed)
inline constexpr int kUnknownCode = 98;
inline constexpr int kNoConnection = 99;    // connect failed, the headers ended early or
                                            // ran past their limit, or a Return-Code was
                                            // not a number
inline constexpr int kUploadNoResponse = 101;
inline constexpr int kNoReturnCode = 200;
inline constexpr int kFileOpenFailed = -1;

// The client's times: each receive; the pause after each upload request; the wait for a
// locked upload file (pause and attempts); the pause after a send that would block; each
// send (a request head, a piece of an upload body) that the server leaves no room for.
struct HttpTimings {
  int receive_ms = 30000;
  int step_pause_ms = 100;
  int lock_pause_ms = 100;
  int lock_attempts = 100;
  int would_block_pause_ms = 20;
  int send_ms = 30000;
};
void HttpSetTimings(const HttpTimings& timings);

// One operation. For the codes 5 to 8 local names a file on the server. remote may be
// replaced by the name the server gives an upload. reply gets "ERROR: %d" for an argument
// error (results 1 to 6), else "WEB RETURN: %d", or "WEB RETURN: %d,CALL,%ld" when an upload's
// response carried a call number. links: how links on the local file's path are treated.
int HttpCommand(bool verbose, int code, const std::string& host, const std::string& port,
                const std::string& user, std::string local, std::string* remote,
                std::string* reply, fs::Links links = fs::Links::kFollow);

}  // namespace http
