/*
 * Waits in one poll on a signalfd and the window's wake descriptor, so signals and posted commands
 * are handled in turn on the thread that calls Run. A signal does not leave the loop by itself:
 * Exit only asks for the end, and Run returns 0 once Command answers true for a posted command.
 */
#include "shell/headless_front_end.h"

#include <poll.h>
#include <sys/signalfd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "shell/main_window.h"

namespace shell {

std::unique_ptr<HeadlessFrontEnd> HeadlessFrontEnd::Open(const sigset_t& taken_signals, int out,
                                                         std::chrono::milliseconds restart_answer,
                                                         std::chrono::milliseconds repeat_interval) {
  // The signals must be blocked beforehand, or their default action could end the process before
  // the descriptor is read.
  base::UniqueFd signal_fd(::signalfd(-1, &taken_signals, SFD_CLOEXEC));
  if (!signal_fd) {
    std::perror("dockrun: signalfd");
    return nullptr;
  }
  return std::unique_ptr<HeadlessFrontEnd>(
      new HeadlessFrontEnd(std::move(signal_fd), out, restart_answer, repeat_interval));
}

HeadlessFrontEnd::HeadlessFrontEnd(base::UniqueFd signal_fd, int out,
                                   std::chrono::milliseconds restart_answer,
                                   std::chrono::milliseconds repeat_interval)
    : signal_fd_(std::move(signal_fd)), window_(out, restart_answer, repeat_interval) {}

int HeadlessFrontEnd::Run(MainWindowLogic& logic) {
  for (;;) {
    pollfd fds[2] = {{signal_fd_.get(), POLLIN, 0}, {window_.PostedFd(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      std::perror("dockrun: poll");
      return 1;
    }
    if (fds[0].revents & POLLIN) {
      signalfd_siginfo info;
      // One signal is read per pass; if more are pending the descriptor stays readable and the
      // next poll returns at once.
      if (::read(signal_fd_.get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        if (info.ssi_signo == SIGHUP)
          logic.Reload();
        else
          logic.Exit();
      }
    }
    // The queue is taken whole, so commands behind the one that closes the window are dropped.
    if (fds[1].revents & POLLIN)
      for (int command : window_.TakePosted())
        if (logic.Command(command)) return 0;
  }
}

}  // namespace shell
