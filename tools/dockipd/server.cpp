#include "dockipd/server.h"

#include "dockipd/session.h"
#include "dockipd/sockets.h"
#include "dockipd/tls_front.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <memory>

#include "dockipd/log.h"
#include "dockipd/session.h"

namespace dockipd {
namespace {

// How long Run waits for the threads once it stops: with the sockets shut down, they end
// in a few milliseconds; this bounds the whole stop to well under a second.
constexpr std::chrono::milliseconds kStopWait{800};

}  // namespace

Server::Server(const Options& options, const Tree& tree)
    : options_(options), tree_(tree), stop_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

int Server::NextSessionNumber() {
  std::lock_guard<std::mutex> lock(mutex_);
  return ++next_session_;
}

bool Server::Spawn(std::function<void()> fn) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (stopping_) return false;
  try {
    // The thread records its end under the same lock, so it is in threads_ by then.
    std::thread t([this, fn = std::move(fn)] {
      try {
        fn();
      } catch (const std::exception& e) {
        Log("a connection ended on an error: %s", e.what());
      }
      std::lock_guard<std::mutex> end_lock(mutex_);
      ended_.push_back(std::this_thread::get_id());
      --running_;
      ended_cv_.notify_all();
    });
    ++running_;
    threads_.emplace(t.get_id(), std::move(t));
  } catch (const std::system_error& e) {
    Log("cannot start a thread: %s", e.what());
    return false;
  }
  return true;
}

Server::Watch Server::Track(int fd, int session) {
  std::lock_guard<std::mutex> lock(mutex_);
  tracked_[fd] = session;
  if (stopping_) ::shutdown(fd, SHUT_RDWR);
  return Watch(this, fd);
}

void Server::Untrack(int fd) {
  std::lock_guard<std::mutex> lock(mutex_);
  tracked_.erase(fd);
}

void Server::EndSession(int session) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Only registered sockets are shut down, and a socket leaves the register before it is
  // closed, so a number reused by a later descriptor is never touched.
  for (const auto& [fd, owner] : tracked_)
    if (owner == session) ::shutdown(fd, SHUT_RDWR);
}

void Server::Stop() {
  std::lock_guard<std::mutex> lock(mutex_);
  stopping_ = true;
  const uint64_t one = 1;
  (void)!::write(stop_.get(), &one, sizeof one);
  for (const auto& entry : tracked_) ::shutdown(entry.first, SHUT_RDWR);
}

void Server::JoinEnded() {
  std::vector<std::thread> done;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const std::thread::id& id : ended_) {
      auto it = threads_.find(id);
      done.push_back(std::move(it->second));
      threads_.erase(it);
    }
    ended_.clear();
  }
  // Each has recorded its end and is returning: the join is immediate.
  for (std::thread& t : done) t.join();
}

bool Server::Run(int listen_fd, int signal_fd) {
  for (;;) {
    pollfd fds[2] = {{listen_fd, POLLIN, 0}, {signal_fd, POLLIN, 0}};
    const int ready = ::poll(fds, 2, 1000);
    JoinEnded();
    if (ready < 0 && errno != EINTR) {
      Log("poll failed: %s; stopping", std::strerror(errno));
      break;
    }
    if (fds[1].revents & POLLIN) {
      signalfd_siginfo info{};
      (void)!::read(signal_fd, &info, sizeof info);
      Log("stopping on SIG%s", sigabbrev_np(static_cast<int>(info.ssi_signo)));
      break;
    }
    if (!(fds[0].revents & POLLIN)) continue;
    // Shared, so that the descriptor is closed whether or not the thread comes to run
    // (std::function wants a copyable callable).
    auto sock =
        std::make_shared<base::UniqueFd>(::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC));
    if (!*sock) {
      if (errno == EMFILE || errno == ENFILE || errno == ENOMEM || errno == ENOBUFS) {
        // Out of descriptors: waiting a little beats spinning on a ready listener.
        Log("cannot accept a connection: %s", std::strerror(errno));
        ::usleep(100000);
      }
      continue;
    }
    Spawn([this, sock] {
      // The addresses come from the socket itself: a TLS connection reaches the session as
      // a socket pair's end, which has none.
      const std::string peer = PeerAddress(sock->get()), local = LocalAddress(sock->get());
      base::UniqueFd conn = tls_ ? StartTlsFront(*this, tls_, std::move(*sock), peer) : std::move(*sock);
      if (conn) ServeCommand(*this, std::move(conn), peer, local);
    });
  }
  Stop();
  std::unique_lock<std::mutex> lock(mutex_);
  const bool all = ended_cv_.wait_for(lock, kStopWait, [this] { return running_ == 0; });
  lock.unlock();
  JoinEnded();
  return all;
}

}  // namespace dockipd
