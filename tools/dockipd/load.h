#pragma once
// Program runs for the load request ("300"): a file of the tree started without a shell,
// its first output line handed back as the reply text.
//
// The server is multi-threaded, so between fork and exec the child makes only
// async-signal-safe calls, on values prepared before the fork. The program is executed
// from a descriptor of the tree (execveat with AT_EMPTY_PATH), so it is exactly the file
// the confined lookup found, and a script with a "#!" line runs too: for it the kernel
// hands the interpreter /dev/fd/N, which is why that one descriptor loses close-on-exec in
// the child. The child leads a process group of its own, so that stopping it reaches
// whatever it started.
#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>

#include "base/unique_fd.h"
#include "dockipd/tree.h"

namespace dockipd {

class Program {
 public:
  // Starts the file at program with argv {its final component, argument} (the argument
  // left out when empty), in the directory cwd of the tree, standard input /dev/null,
  // standard output a pipe, standard error the server's, environment PATH=/usr/bin:/bin.
  // kOk; kNameRefused or kNotFound for the name; kCannotStart with a text in *text (not a
  // regular file, exec refused it, no fork). stop_fd: readable once the server stops.
  static int Start(const Tree& tree, const TreePath& program, const std::string& cwd,
                   const std::string& argument, int stop_fd, std::unique_ptr<Program>* out,
                   std::string* text);
  // A program still running is stopped as by Stop(kGrace).
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // How long a program may take to end after SIGTERM before it gets SIGKILL.
  static constexpr std::chrono::milliseconds kGrace{2000};

  // Waits up to ms for the program to end, reading its output meanwhile. True with the
  // final reply payload in *answer: "000<first line>" after exit status 0, else
  // "008<first line>", or "008EXIT n" / "008SIGNAL n" when it wrote no line. False while it
  // still runs (also when the server stops during the wait).
  bool Wait(int ms, std::string* answer);

  // SIGTERM to its process group, SIGKILL once grace has passed (at most 300 ms once the
  // server stops), then reaped. True when SIGKILL was needed.
  bool Stop(std::chrono::milliseconds grace);

  pid_t pid() const { return pid_; }
  bool ended() const { return reaped_; }

 private:
  Program() = default;
  bool TryReap();
  void ReadOutput();
  void Signal(int sig);
  std::string Final() const;

  pid_t pid_ = -1;
  base::UniqueFd pidfd_;   // readable once the child ended; none: waits poll in short steps
  base::UniqueFd output_;  // the read end of its standard output, non-blocking
  int stop_fd_ = -1;
  std::string first_line_;
  bool line_done_ = false;
  bool reaped_ = false;
  int status_ = 0;
};

}  // namespace dockipd
