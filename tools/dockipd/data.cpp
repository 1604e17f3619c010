// The data connection: its accept, its request loop, the capability query and the loads.
#include "dockipd/data.h"

#include "dockipd/tls_front.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>

#include "dockipd/log.h"
#include "dockipd/reply.h"
#include "dockipd/server.h"
#include "dockipd/sockets.h"
#include "ipserver/packet.h"

namespace dockipd {
namespace {

using Clock = std::chrono::steady_clock;

// The one connection from the client's own address, or an empty descriptor when none came
// in time (or the session or the server ended).
base::UniqueFd AcceptClient(Server& server, Session& session, int listener) {
  const Clock::time_point deadline =
      Clock::now() + std::chrono::milliseconds(server.options().timeout_ms);
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      session.Note("no data connection came within %d ms", server.options().timeout_ms);
      return base::UniqueFd();
    }
    pollfd fds[2] = {{listener, POLLIN, 0}, {server.stop_fd(), POLLIN, 0}};
    if (::poll(fds, 2, static_cast<int>(left.count())) < 0 && errno != EINTR)
      return base::UniqueFd();
    if (fds[1].revents) return base::UniqueFd();
    // A listener shut down because the session ended reports a hang-up.
    if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) return base::UniqueFd();
    if (!(fds[0].revents & POLLIN)) continue;
    sockaddr_storage sa{};
    socklen_t len = sizeof sa;
    base::UniqueFd fd(::accept4(listener, reinterpret_cast<sockaddr*>(&sa), &len, SOCK_CLOEXEC));
    if (!fd) {
      if (errno == EAGAIN || errno == EINTR || errno == ECONNABORTED) continue;
      return fd;
    }
    // Both texts come from sockets of the same listening family, so one address has one text.
    const std::string from = AddressText(sa);
    const char* text = from.c_str();
    // The data port is open to anyone who can reach it; only the client's own address may
    // take it, or another host could slip a file in or read one out.
    if (text != session.peer()) {
      session.Note("refused a data connection from %s: not the client's address", text);
      continue;
    }
    session.Note("data connection from port %d", AddressPort(sa));
    return fd;
  }
}

}  // namespace

void ServeData(Server& server, std::shared_ptr<Session> session, base::UniqueFd listener) {
  base::UniqueFd sock;
  {
    Server::Watch watch = server.Track(listener.get(), session->number());
    sock = AcceptClient(server, *session, listener.get());
  }
  listener.reset();  // exactly one connection per port command
  if (sock && server.tls()) sock = StartTlsFront(server, server.tls(), std::move(sock), session->peer());
  if (!sock) return;
  Server::Watch watch = server.Track(sock.get(), session->number());
  if (session->ended()) return;
  ServeDataRequests(server, *session, sock.get());
}

void ServeDataRequests(Server& server, Session& session, int sock) {
  DataConnection data(server, session, sock);
  for (;;) {
    Request request;
    const int rc = ReadRequest(sock, &request);
    if (rc == ipserver::kPacketNothing) break;
    if (rc != 0) {
      session.Note("broken packet on the data connection; closing it");
      break;
    }
    if (!data.Handle(request)) break;
  }
  session.Note("data connection closed");
}

DataConnection::~DataConnection() {
  if (upload_) {
    upload_.reset();  // the temporary file goes before the log line says so
    session_.Note("upload of %s discarded after %ld bytes: the data connection ended",
                  Printable(upload_name_).c_str(), upload_bytes_);
  }
  if (program_ && !program_->ended()) {
    const pid_t pid = program_->pid();
    const bool killed = program_->Stop(Program::kGrace);
    session_.Note("stopped %s (pid %d)%s: the data connection closed while it ran",
                  Printable(program_name_).c_str(), static_cast<int>(pid),
                  killed ? " with SIGKILL" : "");
  }
}

bool DataConnection::Refuse(int code, const char* text) { return Reply(Answer(code, text)); }

bool DataConnection::Handle(const Request& request) {
  seq_ = request.sequence;
  const std::string& payload = request.payload;
  const int code = RequestCode(payload);
  const std::string rest = payload.size() > 3 ? payload.substr(3) : "";
  switch (code) {
    case 101:
      session_.Note("notice on the data connection: %s", Printable(rest).c_str());
      return true;
    case 99: {
      const Options& o = server_.options();
      return Reply(o.stream ? Answer(kOk, std::string("V") + o.version) : Answer(kOk));
    }
    case 530:
      return StreamUpload(rest, false);
    case 540:
      return StreamUpload(rest, true);
    case 230:
      return UploadStart(rest);
    case 231:
      return UploadBlock(rest);
    case 232:
      return UploadEnd(rest);
    case 220:
      return DownloadStart(rest);
    case 221:
      return DownloadBlock();
    case 521:
      return StreamDownload();
    case 222:
      return DownloadEnd();
    case 300:
      return LoadStart(rest);
    case 301:
      return LoadPoll();
    default:
      return Refuse(kUnknown, code < 0 ? "malformed request" : "unknown request");
  }
}

// "300program,argument": the program is a file of the tree, found from the current
// directory like any name, and runs there.
bool DataConnection::LoadStart(const std::string& fields) {
  if (program_ && !program_->ended()) return Refuse(kOutOfOrder, "a program is still running");
  const size_t comma = fields.find(',');
  const std::string name = fields.substr(0, comma);
  const std::string argument = comma == std::string::npos ? "" : fields.substr(comma + 1);
  TreePath path;
  std::string why;
  if (!session_.Resolve(name, &path, &why)) return Refuse(kNameRefused, why.c_str());
  std::string text;
  program_.reset();
  const int code = Program::Start(server_.tree(), path, session_.cwd(), argument, server_.stop_fd(),
                                  &program_, &text);
  if (code != kOk) {
    if (text.empty()) text = code == kNotFound ? "no such program" : "name refused";
    session_.Note("cannot load %s: %s", Printable(name).c_str(), text.c_str());
    return Reply(Answer(code, text));
  }
  program_name_ = name;
  session_.Note("load %s %s (pid %d)", Printable(name).c_str(), Printable(argument).c_str(),
                static_cast<int>(program_->pid()));
  return LoadAnswer();
}

bool DataConnection::LoadPoll() {
  if (!program_) return Refuse(kOutOfOrder, "no program");
  return LoadAnswer();
}

// The client polls without a pause of its own; the wait here paces it.
bool DataConnection::LoadAnswer() {
  std::string answer;
  if (!program_->Wait(server_.options().load_pace_ms, &answer)) return Reply(Answer(kRunning));
  session_.Note("%s ended: %s", Printable(program_name_).c_str(), Printable(answer).c_str());
  program_.reset();
  return Reply(answer);
}

}  // namespace dockipd
