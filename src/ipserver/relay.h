#pragma once
// The IP relay: carries out one relay request built from a terminal's IPCOMM command with its
// own IP server session, and answers with the text the terminal gets. The connection it opens
// stays open from one request to the next (from one terminal call to the next, for the life
// of the line that owns the relay), until a close or the next open.
#include <string>

#include "fs/fileio.h"
#include "io/wake.h"
#include "ipserver/client.h"
#include "ipserver/request.h"
#include "net/ftp_relay.h"

namespace ipserver {

// Relay results besides 0 and the client's codes.
inline constexpr int kRelayRefused = 1;   // not open, or a required name is empty
inline constexpr int kRelayInvalid = 99;  // an unknown code

class IpRelay {
 public:
  // ftp: the FTP relay of the same line, whose sent-file register and confirmation text this
  // relay shares; nullptr for none (no register, an empty confirmation).
  IpRelay(const IpTimings& timings, io::Wake wake, net::FtpRelay* ftp = nullptr)
      : session_(timings, std::move(wake)), ftp_(ftp) {}
  IpRelay(const IpRelay&) = delete;
  IpRelay& operator=(const IpRelay&) = delete;

  // The session's TLS (IpSession::SetTls).
  void SetTls(net::TlsClient tls) { session_.SetTls(std::move(tls)); }

  // One request; reply gets the text for the terminal. links: how links on the local file's
  // path are treated. verbose: the request and its answer go to the log.
  int Execute(IpRequest request, std::string* reply,
              fs::Links links = fs::Links::kFollow, bool verbose = false);
  // Whether the relay holds an open connection.
  bool open() const { return open_; }

 private:
  int Run(IpRequest& request, std::string* reply, fs::Links links);
  int SentRegister(int action, const std::string& path);
  std::string Confirmation() const;

  IpSession session_;
  net::FtpRelay* ftp_;
  bool open_ = false;
};

// One relay command string: the code, then up to three fields, separated by ",". Parsed,
// then executed as above.
int IpCommand(IpRelay& relay, const std::string& command, std::string* reply,
              fs::Links links = fs::Links::kFollow, bool verbose = false);

}  // namespace ipserver
