// The command connection: login, the port command, directory change and listing, delete,
// copy, append and the copy calls. Notices ("101...") are logged and get no reply.
#include "dockipd/session.h"

#include <fcntl.h>

#include <algorithm>
#include <cstdarg>

#include "base/strprintf.h"
#include "dockipd/data.h"
#include "dockipd/files.h"
#include "dockipd/listing.h"
#include "dockipd/log.h"
#include "dockipd/reply.h"
#include "dockipd/server.h"
#include "dockipd/sockets.h"
#include "dockipd/wire.h"
#include "ipserver/packet.h"

namespace dockipd {

// The text is formatted first and then handed to Log as a "%s" argument, so a percent sign in a
// client's name is not read as a format. Line ends are not escaped here: callers pass client text
// through Printable.
void Session::Note(const char* fmt, ...) const {
  va_list ap;
  va_start(ap, fmt);
  const std::string text = base::VStrPrintf(fmt, ap);
  va_end(ap);
  Log("client %d %s: %s", number_, peer_.c_str(), text.c_str());
}

// Takes the name relative to the session's current directory. On a refusal the reason is logged
// here and left in *why, which the callers send back as the reply text. It calls cwd(), which
// takes mutex_, so it must not be called with that mutex held.
bool Session::Resolve(const std::string& name, TreePath* path, std::string* why) const {
  if (Tree::Join(cwd(), name, path, why) == kOk) return true;
  Note("refused %s: %s", Printable(name).c_str(), why->c_str());
  return false;
}

// The accessors from here to End each take mutex_ because the session is shared with the threads
// that serve its data connections.
bool Session::logged_in() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return logged_in_;
}

void Session::LogIn(const std::string& user) {
  std::lock_guard<std::mutex> lock(mutex_);
  logged_in_ = true;
  user_ = user;
}

// Returns a copy, so the caller can go on using the path after the lock is released while another
// thread may set a new one.
std::string Session::cwd() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return cwd_;
}

void Session::set_cwd(const std::string& cwd) {
  std::lock_guard<std::mutex> lock(mutex_);
  cwd_ = cwd;
}

std::optional<StoredUpload> Session::last_upload() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return last_upload_;
}

// Only one upload is kept: a newer one replaces it, and a copy call for the older name then goes
// by the current directory again.
void Session::Remember(StoredUpload upload) {
  std::lock_guard<std::mutex> lock(mutex_);
  last_upload_ = std::move(upload);
}

void Session::Forget() {
  std::lock_guard<std::mutex> lock(mutex_);
  last_upload_.reset();
}

bool Session::ended() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return ended_;
}

void Session::End() {
  std::lock_guard<std::mutex> lock(mutex_);
  ended_ = true;
}

namespace {

// What the notices' event codes mean, for the log.
const char* NoticeText(const std::string& event) {
  static constexpr struct {
    const char* code;
    const char* text;
  } kNotices[] = {
      {"230", "upload begins"},   {"232", "upload ended"},   {"233", "upload failed"},
      {"220", "download begins"}, {"222", "download ended"}, {"223", "download failed"},
      {"300", "load accepted"},   {"302", "load ended"},     {"303", "load failed"},
  };
  for (const auto& n : kNotices)
    if (event == n.code) return n.text;
  return "unknown notice";
}

// Serves the requests of one command connection, on that connection's thread. It borrows the
// socket, which ServeCommand owns and closes, and shares the session with the data threads.
class CommandConnection {
 public:
  CommandConnection(Server& server, std::shared_ptr<Session> session, int sock)
      : server_(server), session_(std::move(session)), sock_(sock) {}

  // Handles one request: false when the connection is to end (a reply could not be sent).
  bool Handle(const Request& request) {
    // Kept for Reply, so that the answer carries the sequence number of the request it belongs to.
    seq_ = request.sequence;
    const std::string& payload = request.payload;
    const int code = RequestCode(payload);
    // The length test matters: substr(3) throws on a payload shorter than three characters.
    const std::string rest = payload.size() > 3 ? payload.substr(3) : "";
    // Notices come before the login check, so they are logged even from a client that has not
    // logged in. "101230a.txt" splits into the event "230" and the text "a.txt".
    if (code == 101) {
      const std::string event = rest.substr(0, 3);
      session_->Note("notice: %s %s", NoticeText(event),
                     Printable(rest.size() > 3 ? rest.substr(3) : "").c_str());
      return true;
    }
    // Tested before the login: a negative code also differs from 100 and would otherwise be
    // answered as "not logged in".
    if (code < 0) return Refuse(kUnknown, "malformed request");
    if (code != 100 && !session_->logged_in()) return Refuse(kNotLoggedIn, "not logged in");
    switch (code) {
      case 100:
        return Login(rest);
      case 150:
        return Port();
      case 251:
        return CopyCall(rest, false);
      case 252:
        return CopyCall(rest, true);
      case 260:
        return ChangeDirectory(rest);
      case 200:
        return Listing(rest);
      case 210:
        return Delete(rest);
      case 250:
        return Copy(rest, false);
      case 240:
        return Copy(rest, true);
      default:
        return Refuse(kUnknown, "unknown request");
    }
  }

 private:
  bool Reply(const std::string& payload) { return SendReply(sock_, seq_, payload); }
  // Returns whether the reply was sent, not whether the request succeeded, so a refused request
  // leaves the connection open.
  bool Refuse(int code, const char* text) { return Reply(Answer(code, text)); }

  // Names must match an allowed one exactly, case included. A refused login leaves the session as
  // it was, so an earlier successful login stays in force.
  bool Login(const std::string& user) {
    const auto& allowed = server_.options().users;
    if (user.empty() ||
        (!allowed.empty() && std::find(allowed.begin(), allowed.end(), user) == allowed.end())) {
      session_->Note("login refused for '%s'", Printable(user).c_str());
      return Refuse(kLoginRefused, "login refused");
    }
    session_->LogIn(user);
    session_->Note("login %s", Printable(user).c_str());
    return Reply(Answer(kOk));
  }

  // Opens a data port at the address the client reached us on, and a thread that takes
  // the one connection from the client's address and serves it.
  bool Port() {
    std::string error;
    base::UniqueFd listener = ListenTcp(session_->local(), 0, 1, &error);
    if (!listener) {
      session_->Note("no data port: %s", error.c_str());
      return Refuse(kCannotWrite, "cannot open a data port");
    }
    const int port = LocalPort(listener.get());
    // Shared, so that the listener is closed whether or not the thread comes to run.
    auto owned = std::make_shared<base::UniqueFd>(std::move(listener));
    // The thread gets the session pointer and the server, not this object: CommandConnection lives
    // on ServeCommand's stack and may be gone while a data thread still runs.
    std::shared_ptr<Session> session = session_;
    Server& server = server_;
    if (!server_.Spawn(
            [&server, session, owned] { ServeData(server, session, std::move(*owned)); }))
      return Refuse(kCannotWrite, "cannot open a data port");
    return Reply(Answer(kOk, session_->local() + "," + std::to_string(port)));
  }

  bool CopyCall(const std::string& name, bool data_bin) {
    TreePath path;
    std::string why;
    if (!session_->Resolve(name, &path, &why)) return Refuse(kNameRefused, why.c_str());
    // The file stored under this name by this session, wherever the current directory has
    // gone since; otherwise the name as it stands.
    const std::optional<StoredUpload> upload = session_->last_upload();
    // The match is on the name's text. Resolve has to accept the name first, even when the
    // remembered upload then supplies the path.
    if (upload && upload->name == name) path = TreePath{upload->relative, true};
    std::string relative;
    const int code = data_bin ? MoveToDataBin(server_.tree(), path, &relative)
                              : StoredPath(server_.tree(), path, &relative);
    if (code != kOk) {
      session_->Note("copy call for %s: failed with %03d", Printable(name).c_str(), code);
      return Refuse(code, code == kNotFound ? "no such file" : "cannot move the file");
    }
    if (data_bin) {
      // The file has left its stored place, so a later call with the same name must not be sent to
      // the old path.
      session_->Forget();
      session_->Note("data-bin: %s moved to %s", Printable(name).c_str(),
                     Printable(relative).c_str());
    } else {
      session_->Note("copy call: %s is %s", Printable(name).c_str(), Printable(relative).c_str());
    }
    return Reply(Answer(kOk, relative));
  }

  bool ChangeDirectory(const std::string& name) {
    TreePath path;
    std::string why;
    if (!session_->Resolve(name, &path, &why)) return Refuse(kNameRefused, why.c_str());
    int err = 0;
    // O_PATH gives a handle that only identifies the directory, and O_DIRECTORY makes the open
    // fail on a plain file.
    base::UniqueFd dir = server_.tree().Open(path.path, O_PATH | O_DIRECTORY, &err);
    std::string relative;
    if (!dir || !server_.tree().Relative(dir.get(), &relative)) {
      session_->Note("no directory %s", Printable(name).c_str());
      return Refuse(LookupCode(err, kNotFound), "no such directory");
    }
    // Stores the path that Relative reports for the opened directory, not the text the client
    // sent. The failures above return earlier and keep the old directory.
    session_->set_cwd(relative);
    session_->Note("directory /%s", Printable(relative).c_str());
    return Reply(Answer(kOk));
  }

  // The listing goes into a file of the current directory named after the session; the
  // client fetches it by that name and deletes it. The PC's path is only logged.
  bool Listing(const std::string& local_path) {
    int err = 0;
    const std::string cwd = session_->cwd();
    base::UniqueFd dir = server_.tree().Open(cwd, O_PATH | O_DIRECTORY, &err);
    if (!dir) return Refuse(kNotFound, "the current directory is gone");
    // The name depends only on the session number, so each listing of session 7 is called
    // ".dockipd-list-7".
    const std::string name =
        std::string(kOwnFilePrefix) + "list-" + std::to_string(session_->number());
    if (WriteListing(dir.get(), name) != kOk) {
      session_->Note("cannot write the listing of /%s", Printable(cwd).c_str());
      return Refuse(kCannotWrite, "cannot write the listing");
    }
    session_->Note("listing of /%s as %s (for %s)", Printable(cwd).c_str(), name.c_str(),
                   Printable(local_path).c_str());
    return Reply(Answer(kOk, name));
  }

  bool Delete(const std::string& name) {
    TreePath path;
    std::string why;
    if (!session_->Resolve(name, &path, &why)) return Refuse(kNameRefused, why.c_str());
    const int code = DeleteFile(server_.tree(), path);
    if (code != kOk) {
      session_->Note("cannot delete %s (%03d)", Printable(name).c_str(), code);
      return Refuse(code, code == kNotFound ? "no such file" : "cannot delete");
    }
    session_->Note("deleted %s", Printable(name).c_str());
    return Reply(Answer(kOk));
  }

  // "source,target", split at the first comma.
  bool Copy(const std::string& fields, bool append) {
    // "a,b,c" means source "a" and target "b,c": a target may contain commas, a source may not.
    const size_t comma = fields.find(',');
    if (comma == std::string::npos) return Refuse(kUnknown, "no target given");
    const std::string source = fields.substr(0, comma), target = fields.substr(comma + 1);
    TreePath from, to;
    std::string why;
    // Both names are resolved before CopyFile runs, so a refused target leaves the files
    // untouched. The || stops at the first refusal, and why holds that one's reason.
    if (!session_->Resolve(source, &from, &why) || !session_->Resolve(target, &to, &why))
      return Refuse(kNameRefused, why.c_str());
    const char* verb = append ? "append" : "copy";
    const int code = CopyFile(server_.tree(), from, to, append);
    if (code != kOk) {
      session_->Note("cannot %s %s to %s (%03d)", verb, Printable(source).c_str(),
                     Printable(target).c_str(), code);
      return Refuse(code, code == kNotFound ? "no such file" : "copy failed");
    }
    session_->Note("%s %s to %s", append ? "appended" : "copied", Printable(source).c_str(),
                   Printable(target).c_str());
    return Reply(Answer(kOk));
  }

  Server& server_;
  std::shared_ptr<Session> session_;
  int sock_;
  unsigned char seq_ = 0;
};

}  // namespace

void ServeCommand(Server& server, base::UniqueFd connection, const std::string& peer,
                  const std::string& local) {
  base::UniqueFd sock = std::move(connection);
  auto session = std::make_shared<Session>(server.NextSessionNumber(), peer, local);
  Server::Watch watch = server.Track(sock.get(), session->number());
  session->Note("connected");
  CommandConnection command(server, session, sock.get());
  for (;;) {
    Request request;
    const int rc = ReadRequest(sock.get(), &request);
    if (rc == ipserver::kPacketNothing) break;
    if (rc != 0) {
      session->Note("broken packet on the command connection; closing it");
      break;
    }
    if (!command.Handle(request)) break;
  }
  // First the mark, then the shutdown: a data socket tracked after the shutdown sees the mark.
  session->End();
  server.EndSession(session->number());
  session->Note("closed");
}

}  // namespace dockipd
