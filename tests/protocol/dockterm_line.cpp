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
  // The program writes each reply at once, so a short silence ends it: a tenth of dockterm's
  // default keeps dozens of steps from adding up to seconds.
  std::vector<std::string> argv = {DOCKTERM_BIN, "--timeout", "20000", "--gap", "100"};
  // Options go before the device, the caller's after these so that they win; the command
  // after the device.
  size_t split = 0;
  while (split < args.size() && args[split].rfind("--", 0) == 0) split += 2;
  argv.insert(argv.end(), args.begin(), args.begin() + static_cast<long>(split));
  argv.push_back(terminal_);
  argv.insert(argv.end(), args.begin() + static_cast<long>(split), args.end());
  Child c(argv);
  int status = c.Wait(90s);
  if (out) *out = c.output();
  return status;
}

}  // namespace testing_support
