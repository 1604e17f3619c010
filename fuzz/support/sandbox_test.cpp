// The fuzz sandbox holds: once set, no program starts, from the process or from a child it
// makes, and no socket but a local one opens. Each case runs in a death-test child, so the
// filter never reaches the test program itself.
#include "support/sandbox.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace {

// Not 0, which a program that did start (/bin/true) would give.
constexpr int kHeld = 42;
[[noreturn]] void Exit(bool ok) { std::_Exit(ok ? kHeld : 1); }

void TryPrograms() {
  fuzz::ForbidProgramsAndNetwork();
  char* argv[] = {const_cast<char*>("true"), nullptr};
  char* envp[] = {nullptr};
  const bool refused = ::execve("/bin/true", argv, envp) == -1 && errno == EPERM;
  // A child of the process is held by the same filter.
  const pid_t child = ::fork();
  if (child == 0) {
    ::execve("/bin/true", argv, envp);
    std::_Exit(errno == EPERM ? 3 : 4);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  Exit(refused && WIFEXITED(status) && WEXITSTATUS(status) == 3);
}

void TrySockets() {
  fuzz::ForbidProgramsAndNetwork();
  const bool inet = ::socket(AF_INET, SOCK_STREAM, 0) == -1 && errno == EACCES;
  const bool inet6 = ::socket(AF_INET6, SOCK_DGRAM, 0) == -1 && errno == EACCES;
  const int local = ::socket(AF_UNIX, SOCK_STREAM, 0);
  int pair[2];
  const bool paired = ::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) == 0;
  Exit(inet && inet6 && local >= 0 && paired);
}

TEST(FuzzSandboxDeathTest, NoProgramStarts) {
  EXPECT_EXIT(TryPrograms(), ::testing::ExitedWithCode(kHeld), "");
}

TEST(FuzzSandboxDeathTest, OnlyLocalSockets) {
  EXPECT_EXIT(TrySockets(), ::testing::ExitedWithCode(kHeld), "");
}

}  // namespace
