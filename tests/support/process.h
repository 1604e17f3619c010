#pragma once
// A real child process for tests: started with its standard output (and, optionally, error)
// on a pipe, read with time-outs, signalled and waited for with a deadline.
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace testing_support {

class Child {
 public:
  // Starts argv[0] with the given arguments; standard error stays the test's own unless a
  // descriptor is given as err_fd (a log file the test reads). A descriptor given as fd3 is
  // the child's descriptor 3 (a line handed to a peer program). env entries ("NAME=value")
  // are added to the test's environment, replacing a variable of the same name.
  explicit Child(const std::vector<std::string>& argv, int fd3 = -1,
                 const std::vector<std::string>& env = {}, int err_fd = -1);
  ~Child();  // kills a child that is still running
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  // Reads standard output until it contains text; false on time-out or end of output.
  bool WaitForOutput(const std::string& text, std::chrono::milliseconds timeout);
  // Reads what standard output holds now, without waiting: a test that talks to the program
  // for long without looking at its output keeps the pipe from filling, which would stop
  // the program at its next line.
  void Drain();
  // Reads what standard output gives within timeout: true when something came. For callers
  // that look for a text after an offset, which WaitForOutput (it searches from the start)
  // cannot wait for.
  bool ReadMore(std::chrono::milliseconds timeout) {
    return ReadSome(static_cast<int>(timeout.count()));
  }
  // Everything read from standard output so far.
  const std::string& output() const { return output_; }
  void Signal(int sig);
  // Waits for the end and returns the exit status, or -1 on time-out (-signal when a signal
  // ended it). Reads the rest of the output meanwhile.
  int Wait(std::chrono::milliseconds timeout);

 private:
  bool ReadSome(int timeout_ms);
  pid_t pid_ = -1;
  int out_fd_ = -1;
  std::string output_;
  bool reaped_ = false;
  int status_ = 0;
};

// A test server's start: waits up to 10 s for its first output line, "PORT <n>", and returns
// n. Otherwise the server is killed and std::runtime_error names it (what), with its output
// and whatever error_output() then gives.
int WaitForPortLine(Child& server, const std::string& what,
                    const std::function<std::string()>& error_output);

// The program under test: $DOCKRUN_BIN, set by CTest.
std::string DockrunBinary();

}  // namespace testing_support
