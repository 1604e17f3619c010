// The cost of the [access] path check, which runs for every local path of every command: the
// check of a name five directories below a root, without roots (a copy of the path) and with
// two roots (one lstat a component), for an existing file and for a new one.
//
//   bench_access_check [ROUNDS]
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "config/fs_log.h"
#include "fs/access.h"

namespace {

using Clock = std::chrono::steady_clock;

double NanosPerCheck(const fs::AccessPolicy& policy, const std::string& path, int rounds) {
  std::string resolved;
  int allowed = 0;
  const auto start = Clock::now();
  for (int i = 0; i < rounds; ++i) allowed += fs::PathAllowed(policy, path, &resolved) ? 1 : 0;
  const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
  if (allowed != rounds) std::fprintf(stderr, "unexpected refusal of %s\n", path.c_str());
  return ns / rounds;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 200000;
  char tmpl[] = "/tmp/bench-access-XXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  const std::string top = tmpl;
  std::string dir = top + "/root";
  ::mkdir(dir.c_str(), 0755);
  for (const char* d : {"a", "b", "c", "d", "e"}) ::mkdir((dir += std::string("/") + d).c_str(), 0755);
  const std::string file = dir + "/data.txt";
  if (FILE* f = std::fopen(file.c_str(), "w")) std::fclose(f);

  const fs::AccessPolicy open = config::MakeAccessPolicy("", "");
  const fs::AccessPolicy roots = config::MakeAccessPolicy(top + "/other;" + top + "/root", "");
  std::printf("rounds %d, path %s\n", rounds, file.c_str());
  std::printf("without roots        %8.0f ns a check\n", NanosPerCheck(open, file, rounds));
  std::printf("with roots, existing %8.0f ns a check\n", NanosPerCheck(roots, file, rounds));
  std::printf("with roots, new file %8.0f ns a check\n",
              NanosPerCheck(roots, dir + "/new.txt", rounds));
  std::remove(file.c_str());
  for (int i = 0; i < 6; ++i) {
    ::rmdir(dir.c_str());
    dir.resize(dir.rfind('/'));
  }
  ::rmdir(top.c_str());
  return 0;
}
