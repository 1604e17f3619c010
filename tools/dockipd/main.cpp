// dockipd: the project's own IP server, the peer of dockrun's IP server client. See
// options.cpp for the command line and docs/dockipd.md for what it does.
#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/unique_fd.h"
#include "dockipd/log.h"
#include "dockipd/options.h"
#include "dockipd/server.h"
#include "dockipd/tls_front.h"
#include "dockipd/sockets.h"
#include "dockipd/tree.h"

int main(int argc, char** argv) {
  using namespace dockipd;
  std::vector<std::string_view> args(argv + 1, argv + argc);
  Options options;
  std::string error;
  if (!ParseArgs(args, &options, &error)) {
    std::fprintf(stderr, "dockipd: %s\nTry 'dockipd --help'.\n", error.c_str());
    return kExitUsage;
  }
  if (options.help) {
    std::fputs(kUsage, stdout);
    return kExitOk;
  }
  if (options.show_version) {
    std::puts("dockipd " DOCKRUN_VERSION);
    return kExitOk;
  }
  std::unique_ptr<Tree> tree = Tree::Open(options.root, &error);
  if (!tree) {
    std::fprintf(stderr, "dockipd: %s\n", error.c_str());
    return kExitTrouble;
  }

  // Before any thread exists: every thread inherits the blocked set, so SIGTERM and SIGINT
  // reach only the signalfd of the accept loop. A client gone away is a failed send, not
  // the end of the server (sendfile has no MSG_NOSIGNAL).
  ::signal(SIGPIPE, SIG_IGN);
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  ::pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  base::UniqueFd signals(::signalfd(-1, &stop_signals, SFD_CLOEXEC));

  // The certificate before the port: a server that cannot serve TLS never announces one.
  std::shared_ptr<io::TlsContext> tls;
  if (!options.tls_cert.empty()) {
    tls = LoadTlsFront(options.tls_cert, options.tls_key, &error);
    if (!tls) {
      std::fprintf(stderr, "dockipd: %s\n", error.c_str());
      return kExitTrouble;
    }
  }
  base::UniqueFd listener = ListenTcp(options.listen, options.port, 16, &error);
  if (!listener || !signals) {
    std::fprintf(stderr, "dockipd: %s\n", listener ? "no signalfd" : error.c_str());
    return kExitTrouble;
  }
  const int port = LocalPort(listener.get());
  // The one line on standard output: whoever started us with --port 0 waits for it.
  std::printf("PORT %d\n", port);
  std::fflush(stdout);
  Log("serving %s on %s port %d (%s mode%s)", tree->root_path().c_str(), options.listen.c_str(),
      port, options.stream ? "stream" : "packet",
      options.stream ? (std::string(", version ") + options.version).c_str() : "");

  Server server(options, *tree);
  if (tls) {
    server.SetTls(std::move(tls));
    Log("TLS on every connection, certificate %s", options.tls_cert.c_str());
  }
  if (!server.Run(listener.get(), signals.get())) {
    // A thread that did not end in time must not hold up the stop; the kernel closes its
    // sockets and files.
    Log("stopped with connections still ending");
    std::_Exit(kExitOk);
  }
  Log("stopped");
  return kExitOk;
}
