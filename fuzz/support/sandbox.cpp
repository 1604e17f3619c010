/*
 * Confines the process with two layers that cannot be undone: a seccomp filter that judges system
 * calls by number and first argument, and a Landlock ruleset that judges file access by directory.
 * A target records libFuzzer's output directories through KeepFuzzerOutputDirs, and ConfineTo
 * later applies both layers with those directories and its own left writable. When either layer
 * cannot be set, the process aborts.
 */
#include "support/sandbox.h"

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/landlock.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/unique_fd.h"

// Present when a sanitizer runtime is linked in (the fuzz, ASan and TSan builds).
extern "C" __attribute__((weak)) void __sanitizer_symbolize_pc(void* pc, const char* fmt,
                                                               char* out, size_t size);

namespace fuzz {
namespace {

#if defined(__x86_64__)
constexpr unsigned kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr unsigned kArch = AUDIT_ARCH_AARCH64;
#else
#error "the fuzz sandbox knows the system call numbers of x86_64 and aarch64 only"
#endif

}  // namespace

void ForbidProgramsAndNetwork() {
  // The weak symbol is null without a sanitizer runtime. The text is thrown away; only the side
  // effect of the call is wanted.
  if (__sanitizer_symbolize_pc) {
    char text[256];
    __sanitizer_symbolize_pc(reinterpret_cast<void*>(&ForbidProgramsAndNetwork), "%F", text,
                             sizeof text);
  }
  // The low 16 bits carry the errno the caller sees; the call itself is not run.
  constexpr unsigned kDenyExec = SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA);
  constexpr unsigned kDenySocket = SECCOMP_RET_ERRNO | (EACCES & SECCOMP_RET_DATA);
  // Jump offsets count the instructions to skip, when true and then when false, so adding or
  // removing a statement means recounting them. A call other than socket skips 3 to the final
  // allow, AF_UNIX skips 1 to the same place, and AF_INET falls into kDenySocket.
  sock_filter filter[] = {
      // Another architecture's (or the x32 ABI's) numbers mean other calls: nothing passes.
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, 0x40000000u, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_execve, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, kDenyExec),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_execveat, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, kDenyExec),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_socket, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AF_UNIX, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, kDenySocket),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
  // An unprivileged process may install a filter only after no_new_privs is set, so the order
  // matters.
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
      ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
    std::perror("fuzz: the seccomp filter cannot be set; not running hostile input without it");
    std::abort();
  }
}

namespace {

// Reads errno, so call it directly after the failure.
[[noreturn]] void Refuse(const char* what) {
  std::fprintf(stderr, "fuzz: %s (%s); not running hostile input without it\n", what,
               std::strerror(errno));
  std::abort();
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Works on the text alone: "crash" gives ".", "/crash" gives "/", "out/crash" gives "out".
std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

void ForbidWritesOutside(const std::vector<std::string>& dirs) {
  // With the version flag this returns the supported ABI number, not a descriptor.
  const long abi = ::syscall(SYS_landlock_create_ruleset, nullptr, 0,
                             LANDLOCK_CREATE_RULESET_VERSION);
  if (abi < 1) Refuse("this kernel has no Landlock");
  uint64_t writes = LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_REMOVE_DIR |
                    LANDLOCK_ACCESS_FS_REMOVE_FILE | LANDLOCK_ACCESS_FS_MAKE_CHAR |
                    LANDLOCK_ACCESS_FS_MAKE_DIR | LANDLOCK_ACCESS_FS_MAKE_REG |
                    LANDLOCK_ACCESS_FS_MAKE_SOCK | LANDLOCK_ACCESS_FS_MAKE_FIFO |
                    LANDLOCK_ACCESS_FS_MAKE_BLOCK | LANDLOCK_ACCESS_FS_MAKE_SYM;
  // Newer rights are added by ABI because a kernel refuses a ruleset with rights it does not know.
  if (abi >= 2) writes |= LANDLOCK_ACCESS_FS_REFER;
  constexpr uint64_t kTruncate = 1ULL << 14;  // ABI 3; newer than the system's header
  if (abi >= 3) writes |= kTruncate;
  landlock_ruleset_attr ruleset{};
  // Execution is handled here but granted by no rule below, so it is denied even inside dirs.
  // Reading is not handled and therefore stays free.
  ruleset.handled_access_fs = writes | LANDLOCK_ACCESS_FS_EXECUTE;
  base::UniqueFd fd(static_cast<int>(
      ::syscall(SYS_landlock_create_ruleset, &ruleset, sizeof ruleset, 0)));
  if (!fd) Refuse("no Landlock ruleset");
  for (const std::string& dir : dirs) {
    base::UniqueFd beneath(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!beneath) Refuse(("cannot open " + dir).c_str());
    landlock_path_beneath_attr rule{};
    rule.allowed_access = writes;
    rule.parent_fd = beneath.get();
    if (::syscall(SYS_landlock_add_rule, fd.get(), LANDLOCK_RULE_PATH_BENEATH, &rule, 0) != 0)
      Refuse(("no Landlock rule for " + dir).c_str());
  }
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
      ::syscall(SYS_landlock_restrict_self, fd.get(), 0) != 0)
    Refuse("Landlock cannot restrict the process");
}

std::vector<std::string> FuzzerOutputDirs(int argc, char** argv) {
  std::vector<std::string> dirs;
  bool artifacts_named = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const auto value = [&](const char* flag) -> const char* {
      const size_t n = std::strlen(flag);
      return arg.compare(0, n, flag) == 0 ? argv[i] + n : nullptr;
    };
    if (const char* v = value("-artifact_prefix=")) {
      const std::string prefix = v;
      // "out/" is itself the directory, while "out/run-" starts a file name, so its directory is
      // "out".
      dirs.push_back(!prefix.empty() && prefix.back() == '/' ? prefix : DirectoryOf(prefix));
      artifacts_named = true;
    } else if (const char* v = value("-exact_artifact_path=")) {
      dirs.push_back(DirectoryOf(v));
      artifacts_named = true;
    } else if (const char* v = value("-merge_control_file=")) {
      // Leaves artifacts_named alone, since artifacts still go to the current directory.
      dirs.push_back(DirectoryOf(v));
    } else if (arg[0] != '-' && IsDirectory(arg)) {
      dirs.push_back(arg);
    }
  }
  if (!artifacts_named) dirs.push_back(".");
  return dirs;
}

namespace {

// Shared by KeepFuzzerOutputDirs and ConfineTo; empty until the former runs.
std::vector<std::string>& KeptOutputDirs() {
  static std::vector<std::string> dirs;
  return dirs;
}

}  // namespace

void KeepFuzzerOutputDirs(int argc, char** argv) { KeptOutputDirs() = FuzzerOutputDirs(argc, argv); }

void ConfineTo(const std::string& dir) {
  // Must come first: Landlock also denies execution, so the symbolizer could no longer start after
  // it.
  ForbidProgramsAndNetwork();
  // A copy, so that dir is not added to the kept list.
  std::vector<std::string> writable = KeptOutputDirs();
  writable.push_back(dir);
  ForbidWritesOutside(writable);
}

}  // namespace fuzz
