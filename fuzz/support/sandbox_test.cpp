// The fuzz sandbox holds: once set, no program starts, from the process or from a child it
// makes, and no socket but a local one opens. Each case runs in a death-test child, so the
// filter never reaches the test program itself.
#include "support/sandbox.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "support/scratch_dir.h"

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

// Below the allowed directory files are made, written and removed; beside it nothing is
// made, written, truncated or removed, and reading still works.
void TryFiles(const std::string& allowed, const std::string& other) {
  const std::string kept = other + "/kept";
  {
    const int fd = ::open(kept.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, "x", 1) != 1) Exit(false);
    ::close(fd);
  }
  fuzz::ForbidWritesOutside({allowed});
  const std::string inside = allowed + "/new";
  const int made = ::open(inside.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  const bool inside_ok = made >= 0 && ::write(made, "y", 1) == 1 && ::unlink(inside.c_str()) == 0;
  const bool no_new = ::open((other + "/new").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644) == -1 &&
                      errno == EACCES;
  const bool no_write = ::open(kept.c_str(), O_WRONLY | O_CLOEXEC) == -1 && errno == EACCES;
  const bool no_truncate = ::truncate(kept.c_str(), 0) == -1;
  const bool no_remove = ::unlink(kept.c_str()) == -1 && errno == EACCES;
  const bool no_dir = ::mkdir((other + "/d").c_str(), 0755) == -1 && errno == EACCES;
  const int readable = ::open(kept.c_str(), O_RDONLY | O_CLOEXEC);
  char c = 0;
  const bool read_ok = readable >= 0 && ::read(readable, &c, 1) == 1 && c == 'x';
  Exit(inside_ok && no_new && no_write && no_truncate && no_remove && no_dir && read_ok);
}

TEST(FuzzSandboxDeathTest, WritesOnlyBelowTheAllowedDirectory) {
  const fuzz::ScratchDir scratch;
  const std::string allowed = scratch.path() + "/allowed", other = scratch.path() + "/other";
  ASSERT_EQ(::mkdir(allowed.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(other.c_str(), 0755), 0);
  EXPECT_EXIT(TryFiles(allowed, other), ::testing::ExitedWithCode(kHeld), "");
  struct stat st;
  EXPECT_EQ(::stat((other + "/kept").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 1);
}

TEST(FuzzSandboxDeathTest, NoProgramStarts) {
  EXPECT_EXIT(TryPrograms(), ::testing::ExitedWithCode(kHeld), "");
}

TEST(FuzzSandboxDeathTest, OnlyLocalSockets) {
  EXPECT_EXIT(TrySockets(), ::testing::ExitedWithCode(kHeld), "");
}

}  // namespace
