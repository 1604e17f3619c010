#pragma once
// A data connection: what one "150" opened. It takes the capability query, the transfers
// in stream or packet form, and program loads, and keeps the state of each while the
// client's requests come (data.cpp: the connection and loads; transfer.cpp: the files).
#include <memory>
#include <string>

#include "base/unique_fd.h"
#include "dockipd/load.h"
#include "dockipd/pending_file.h"
#include "dockipd/session.h"
#include "dockipd/wire.h"

namespace dockipd {

class Server;

// Accepts, within the time-out, one connection on listener from the session's client
// address (others are closed and logged), and serves it until it closes.
void ServeData(Server& server, std::shared_ptr<Session> session, base::UniqueFd listener);
// Serves the requests of an accepted data connection sock until it closes.
void ServeDataRequests(Server& server, Session& session, int sock);

class DataConnection {
 public:
  DataConnection(Server& server, Session& session, int sock)
      : server_(server), session_(session), sock_(sock) {}
  // An upload not ended is discarded; a program still running is stopped.
  ~DataConnection();
  DataConnection(const DataConnection&) = delete;
  DataConnection& operator=(const DataConnection&) = delete;

  // Handles one request: false when the connection is to end.
  bool Handle(const Request& request);

 private:
  bool Reply(const std::string& payload) { return SendReply(sock_, seq_, payload); }
  bool Refuse(int code, const char* text);
  // The file stored for the copy call, and the log line.
  void Stored(const std::string& name, const Tree::Place& place, long bytes, const char* how);

  // The temporary file of an upload to name: kOk, or a refusal's code and text.
  int CreateUpload(const std::string& name, std::unique_ptr<PendingFile>* file, std::string* text);
  bool StreamUpload(const std::string& rest, bool data_bin);
  bool UploadStart(const std::string& name);
  bool UploadBlock(const std::string& bytes);
  bool UploadEnd(const std::string& name);
  bool DownloadStart(const std::string& name);
  bool DownloadBlock();
  bool StreamDownload();
  bool DownloadEnd();
  bool LoadStart(const std::string& fields);
  bool LoadPoll();
  bool LoadAnswer();

  Server& server_;
  Session& session_;
  int sock_;
  unsigned char seq_ = 0;

  // A packet upload between "230" and "232".
  std::unique_ptr<PendingFile> upload_;
  std::string upload_name_;
  long upload_bytes_ = 0;
  // A download between "220" and its end.
  base::UniqueFd download_;
  std::string download_name_;
  long download_size_ = 0;
  long download_sent_ = 0;
  // The program of the last "300", until its end has been answered.
  std::unique_ptr<Program> program_;
  std::string program_name_;
};

}  // namespace dockipd
