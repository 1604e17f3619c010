#pragma once
// The server: the accept loop of command connections, and what every connection thread
// shares.
//
// Threads. Each connection has a thread of its own: a command connection's thread serves
// its session's requests; each "150" starts a thread that accepts the one data connection
// and serves it. Spawn keeps every thread until it has ended, and the accept loop joins
// the ended ones as it goes.
//
// Stopping. A thread is blocked in a receive, an accept, a send or a wait for a program.
// Every socket a thread blocks on is tracked (Track), and Stop shuts them all down, which
// wakes each blocked call with an end of data; the waits for programs also watch stop_fd.
// So SIGTERM ends the server well within a second, even in the middle of a transfer. The
// end of a command connection shuts down its session's data sockets the same way.
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "base/unique_fd.h"
#include "dockipd/options.h"
#include "io/tls_context.h"
#include "dockipd/tree.h"

namespace dockipd {

class Server {
 public:
  Server(const Options& options, const Tree& tree);
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  const Options& options() const { return options_; }
  const Tree& tree() const { return tree_; }
  // TLS on every connection (dockipd/tls_front.h); set before Run. Empty: plain.
  void SetTls(std::shared_ptr<io::TlsContext> tls) { tls_ = std::move(tls); }
  const std::shared_ptr<io::TlsContext>& tls() const { return tls_; }
  // Readable once the server stops.
  int stop_fd() const { return stop_.get(); }
  int NextSessionNumber();

  // Runs fn on a thread of its own. False, and fn not run, once the server stops or when no
  // thread can be made.
  bool Spawn(std::function<void()> fn);

  // Keeps a socket in the register for its lifetime: end it before the socket is closed.
  class Watch {
   public:
    Watch(Server* server, int fd) : server_(server), fd_(fd) {}
    Watch(Watch&& other) noexcept : server_(other.server_), fd_(std::exchange(other.fd_, -1)) {}
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;
    ~Watch() { reset(); }
    void reset() {
      if (fd_ >= 0) server_->Untrack(std::exchange(fd_, -1));
    }

   private:
    Server* server_;
    int fd_;
  };
  // A socket of the given session that Stop, or EndSession(session), shuts down.
  Watch Track(int fd, int session);
  void EndSession(int session);

  // Accepts command connections on listen_fd until signal_fd (a signalfd) is readable, then
  // stops. False when some thread had not ended within the stop's time.
  bool Run(int listen_fd, int signal_fd);

 private:
  void Untrack(int fd);
  void Stop();
  void JoinEnded();

  const Options& options_;
  const Tree& tree_;
  std::shared_ptr<io::TlsContext> tls_;
  base::UniqueFd stop_;  // an eventfd

  std::mutex mutex_;
  std::condition_variable ended_cv_;
  bool stopping_ = false;
  int next_session_ = 0;
  int running_ = 0;
  std::map<std::thread::id, std::thread> threads_;
  std::vector<std::thread::id> ended_;
  std::map<int, int> tracked_;  // socket -> session number
};

}  // namespace dockipd
