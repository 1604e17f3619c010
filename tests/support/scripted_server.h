#pragma once
// The plumbing the tests' scripted servers share: a script on a thread of its own, the
// connections it accepts kept (and closed when it ends), byte-exact sends, reads with
// time-outs, and the ways of misbehaving that every protocol's hostile cases need (sending
// without end, holding a connection unread, closing at any step). Each protocol's peer
// derives from it and adds its own framing.
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/unique_fd.h"

namespace testing_support {

class ScriptedServer {
 public:
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  // Tells a script that holds a connection unread that the client is done, then waits for
  // the script to end (at most 20 s; then it fails the test and shuts its connections down).
  // What the script recorded is complete afterwards.
  void Finish();

  // For the script. The next connection on listener within timeout_ms, kept by the server;
  // -1 when none came.
  int AcceptOn(int listener, int timeout_ms);
  // Sends bytes as they are; false once the client is gone.
  bool Send(int sock, const std::string& bytes);
  // Sends the bytes again and again until the client closes (or 256 MiB went out): a reply,
  // headers or a stream without end. The bytes that went out.
  long SendForever(int sock, const std::string& bytes);
  // Up to count bytes, fewer when the client closes or nothing comes for timeout_ms.
  std::string ReadCount(int sock, size_t count, int timeout_ms = 10000);
  // Reads and drops whatever comes until the client closes (true) or the time-out.
  bool WaitForClose(int sock, int timeout_ms = 10000);
  // Reads nothing more until Finish (or the time-out): a server that stopped reading, whose
  // buffers the client fills. A close of the client's would not show: its end of the
  // connection waits behind the bytes that cannot go out.
  void HoldUnread(int timeout_ms = 30000);
  // Closes a connection for good, not only shut down: data still coming in is then answered
  // with a reset, as from a server that went away. Its number must not be used afterwards.
  void Close(int sock);

 protected:
  // what names the server in a failure ("the scripted FTP server").
  explicit ScriptedServer(std::string what) : what_(std::move(what)) {}
  // Derived servers call Finish() in their own destructor, before their members go.
  ~ScriptedServer();
  // Starts the script; the derived constructor calls it last, once its members exist.
  void Run(std::function<void()> script);
  // Keeps fd (closed when the server goes); returns it, or -1 for a negative fd.
  int Keep(int fd);

  std::mutex lock_;  // guards the kept connections and the derived server's records

 private:
  std::string what_;
  std::vector<base::UniqueFd> open_;
  std::atomic<bool> finishing_{false};
  std::thread thread_;
};

// A hostile case's clock: a case that waits out waits time-outs of wait_ms each took at least
// that long (less 20 ms of timer granularity), and no more than slack_ms beyond it.
void ExpectTimeOutsWaitedOut(long ms, int waits, int wait_ms, int slack_ms);

}  // namespace testing_support
