/*
 * Gives each test its own terminal line: socat links two pseudo-terminals, the program opens one,
 * and each dockterm run, a child process waited for up to 90 seconds, opens the other.
 */
#include "dockterm_line.h"

#include <chrono>
#include <thread>

namespace testing_support {

using namespace std::chrono_literals;

void DocktermLine::SetUp() {
  device_ = home_ / "pc-port";
  terminal_ = home_ / "terminal-port";
  link_ = std::make_unique<Child>(std::vector<std::string>{
      "/usr/bin/socat", "pty,raw,echo=0,link=" + device_, "pty,raw,echo=0,link=" + terminal_});
  // socat makes both names only after it has started, so they are polled for up to 5 seconds.
  for (int i = 0; i < 100 && !(Exists(device_) && Exists(terminal_)); ++i)
    std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(Exists(device_) && Exists(terminal_));
}

int DocktermLine::Dockterm(std::vector<std::string> args, std::string* out) {
  std::vector<std::string> argv = {DOCKTERM_BIN, "--timeout", "20000", terminal_};
  // Options go before the device; the command after it.
  size_t split = 0;
  while (split < args.size() && args[split].rfind("--", 0) == 0) split += 2;
  // Each leading option counts with its value: {"--mode", "checksum", "send", ...} gives split 2.
  argv.insert(argv.begin() + 1, args.begin(), args.begin() + static_cast<long>(split));
  argv.insert(argv.end(), args.begin() + static_cast<long>(split), args.end());
  Child c(argv);
  int status = c.Wait(90s);
  if (out) *out = c.output();
  return status;
}

}  // namespace testing_support
