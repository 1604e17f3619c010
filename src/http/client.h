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
// Every wait is bounded: each receive and each send by its own time, a response's header block
// by a total time, and a body (either way) by a rate floor, so that a server that trickles
// bytes cannot hold the caller for good. The client's wake (the stop request, or a dialog's
// own) ends any wait at once with the operation's failure result.
//
// A client is one caller's: a line, the burst thread and the IP Test dialog each make their
// own, and their calls run side by side. One client serves one call at a time.
#include <string>

#include "fs/fileio.h"
#include "io/wake.h"
#include "net/tls_client.h"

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
                                            // (also one that the server stopped taking)
inline constexpr int kLocalWriteFailed = 72;  // a downloaded piece could not be stored
inline constexpr int kBodyMissing = 96;     // a counted body ended before its first byte
inline constexpr int kBodyCut = 97;         // a counted body ended short, or a body stopped
                                            // coming (a receive timed out or failed, the
                                            // rate floor was not met, the wake came)
inline constexpr int kUnknownCode = 98;
inline constexpr int kNoConnection = 99;    // connect failed, the headers ended early, ran
                                            // past their limit or their total time, or a
                                            // Return-Code was not a number
inline constexpr int kUploadNoResponse = 101;
inline constexpr int kNoReturnCode = 200;
inline constexpr int kFileOpenFailed = -1;

// The client's times: each receive; the pause after each upload request; the wait for a
// locked upload file (pause and attempts); each send (a request head, a piece of an upload
// body) that the server leaves no room for; the total time of a response's header block; and
// the rate floor of a body: fewer than floor_bytes moved within floor_window_ms fails it.
struct HttpTimings {
  int receive_ms = 30000;
  int step_pause_ms = 100;
  int lock_pause_ms = 100;
  int lock_attempts = 100;
  int send_ms = 30000;
  int head_total_ms = 120000;
  int floor_bytes = 1024;
  int floor_window_ms = 60000;
};

class HttpClient {
 public:
  // wake: what ends the client's waits early (none when empty).
  explicit HttpClient(const HttpTimings& timings = {}, io::Wake wake = {})
      : timings_(timings), wake_(std::move(wake)) {}
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  const HttpTimings& timings() const { return timings_; }
  const io::Wake& wake() const { return wake_; }
  // HTTPS: the same requests inside TLS, the certificate checked with the host name.
  void SetTls(net::TlsClient tls) { tls_ = std::move(tls); }

  // One operation; see HttpCommand.
  int Command(bool verbose, int code, const std::string& host, const std::string& port,
              const std::string& user, std::string local, std::string* remote,
              std::string* reply, fs::Links links = fs::Links::kFollow);

 private:
  HttpTimings timings_;
  io::Wake wake_;
  net::TlsClient tls_;
};

// One operation of client. For the codes 5 to 8 local names a file on the server. remote may
// be replaced by the name the server gives an upload. reply gets "ERROR: %d" for an argument
// error (results 1 to 6), else "WEB RETURN: %d", or "WEB RETURN: %d,CALL,%ld" when an upload's
// response carried a call number. links: how links on the local file's path are treated.
inline int HttpCommand(HttpClient& client, bool verbose, int code, const std::string& host,
                       const std::string& port, const std::string& user, std::string local,
                       std::string* remote, std::string* reply,
                       fs::Links links = fs::Links::kFollow) {
  return client.Command(verbose, code, host, port, user, std::move(local), remote, reply, links);
}

}  // namespace http
