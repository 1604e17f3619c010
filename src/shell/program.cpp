/*
 * Turns the process arguments into startup values and runs the front end. Signals are blocked
 * first, before anything here could start a thread; then the arguments are read from left to
 * right, and help, version or a bad option ends the program on the spot. The arguments are also
 * joined into one string for the switch parser, whose results go with the home directory into the
 * shared startup record that the worker reads later.
 */
#include "shell/program.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <string>

#include "config/settings.h"
#include "config/startup.h"
#include "shell/command_line.h"
#include "shell/front_end.h"
#include "ui/progress.h"

namespace shell {
namespace {

const char kUsage[] =
    "usage: dockrun [--headless] [--home=DIR] [-V] [-S] [-B] [-I<name>] [-Z<n>]\n"
    "       dockrun --help | --version\n"
    "\n"
    "Serves hand-held terminals on a serial line.\n"
    "\n"
    "  --headless   run without a window: the activity list goes to standard output,\n"
    "               SIGINT and SIGTERM end the program as the Exit button does\n"
    "\n"
    "SIGHUP (systemctl reload) restarts the line with the settings in its INI file\n"
    "once it is between calls, as Config answered with Yes does.\n"
    "  --home=DIR   home directory (main INI file, DRCALLNO.DAT, databin/); default:\n"
    "               the directory of the program file\n"
    "  --help       show this text\n"
    "  --version    show the program's version\n"
    "  -V           verbose activity list and log\n"
    "  -S           idle: start no communication\n"
    "  -B           show transfer progress as a row of '=' characters\n"
    "  -I<name>     main INI file name in the home directory (default dockrun.ini)\n"
    "  -Z<n>        serve line n + 1 of several (per-line log and register files)\n";

// Paths are formed by plain appending, as in home + "databin", so a directory must end in a slash:
// "/srv/dock" becomes "/srv/dock/", while "/" and an empty string stay as they are.
std::string WithSlash(std::string dir) {
  if (!dir.empty() && dir.back() != '/') dir += '/';
  return dir;
}

// The directory of the program file, or the current directory when that cannot be found.
std::string ProgramHome() {
  char path[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n > 0) {
    // readlink writes no terminating zero, so the string is built from the returned length. The
    // cut keeps the slash: "/opt/dock/dockrun" yields "/opt/dock/".
    std::string exe(path, static_cast<size_t>(n));
    size_t slash = exe.rfind('/');
    if (slash != std::string::npos) return exe.substr(0, slash + 1);
  }
  if (::getcwd(path, sizeof path)) return WithSlash(path);
  return std::string();
}

}  // namespace

int ProgramEntry(int argc, char** argv) {
  // SIGINT and SIGTERM (Exit) and SIGHUP (restart between calls) are taken by the front end's
  // loop on the window thread; every thread started later inherits the mask. A closed
  // standard output or socket must not end the program.
  sigset_t mask;
  sigemptyset(&mask);
  sigaddset(&mask, SIGINT);
  sigaddset(&mask, SIGTERM);
  sigaddset(&mask, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &mask, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  bool headless = false;
  std::string home;
  std::string command_line;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--headless") {
      headless = true;
    } else if (arg.rfind("--home=", 0) == 0) {
      // Seven is the length of "--home=". The directory is checked here, before the front end
      // runs, and an empty value is refused like a missing directory.
      home = arg.substr(7);
      struct stat st;
      if (home.empty() || ::stat(home.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        std::fprintf(stderr, "dockrun: --home: %s is not a directory\n", home.c_str());
        return 2;
      }
      home = WithSlash(home);
    } else if (arg == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (arg == "--version") {
      std::puts("dockrun " DOCKRUN_VERSION);
      return 0;
    } else if (arg.rfind("--", 0) == 0) {
      // This test has to follow the known long options, since it matches whatever begins with two
      // dashes. Status 2 marks a usage error.
      std::fprintf(stderr, "dockrun: unknown option %s\n%s", arg.c_str(), kUsage);
      return 2;
    }
    if (!command_line.empty()) command_line += ' ';
    command_line += arg;
  }

  Switches sw = ParseCommandLine(command_line);
  // A reference, so the assignments reach the shared values; they are made before the front end
  // runs, because WorkerFrame reads home and idle_mode from them.
  config::StartupValues& start = config::Startup();
  start.ini_name = sw.ini_name;
  start.debug_level = sw.debug_level;
  start.line_number = sw.line_number;
  start.idle_mode = sw.idle_mode;
  start.home = home.empty() ? ProgramHome() : home;
  if (sw.progress_text) {
    config::ChangeSettings([](config::Settings& s) { s.progressbar = 1; });
    ui::SetProgressStyle(1);
  }

  return RunFrontEnd(headless, mask);
}

}  // namespace shell
