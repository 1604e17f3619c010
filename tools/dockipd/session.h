#pragma once
// A session: one command connection's state -- login, current directory, the last upload
// for the copy call -- shared with the data connections it opens, each on its own thread,
// so every field is read and changed under the session's mutex.
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/unique_fd.h"
#include "dockipd/tree.h"

namespace dockipd {

class Server;

// The file a session stored last, for the copy call that names it.
struct StoredUpload {
  std::string name;      // as the client named it
  std::string relative;  // where it went, relative to the root
};

class Session {
 public:
  Session(int number, std::string peer, std::string local)
      : number_(number), peer_(std::move(peer)), local_(std::move(local)) {}

  int number() const { return number_; }
  // The client's address, and this server's address on the command connection.
  const std::string& peer() const { return peer_; }
  const std::string& local() const { return local_; }

  // A log line of this session: "client N ADDRESS: ...".
  __attribute__((format(printf, 2, 3))) void Note(const char* fmt, ...) const;

  // A client's name as a path of the tree, from the current directory. False, with the
  // reason in *why and a log line, when the name is refused.
  bool Resolve(const std::string& name, TreePath* path, std::string* why) const;

  bool logged_in() const;
  void LogIn(const std::string& user);
  // Relative to the root, "" for the root itself.
  std::string cwd() const;
  void set_cwd(const std::string& cwd);
  std::optional<StoredUpload> last_upload() const;
  void Remember(StoredUpload upload);
  void Forget();
  // Set when the command connection has closed: a data connection accepted after that
  // point is not served (the session's shutdown of its sockets may have missed it).
  bool ended() const;
  void End();

 private:
  const int number_;
  const std::string peer_;
  const std::string local_;
  mutable std::mutex mutex_;
  bool logged_in_ = false;
  std::string user_;
  std::string cwd_;
  std::optional<StoredUpload> last_upload_;
  bool ended_ = false;
};

// Serves one command connection until the client closes it (or the server stops); then
// the session's data connections are shut down too.
// peer and local: the connection's addresses (the client's, the server's own).
void ServeCommand(Server& server, base::UniqueFd sock, const std::string& peer,
                  const std::string& local);

}  // namespace dockipd
