// Fuzz target: the request handling of the project's IP server (tools/dockipd). After one
// options byte the input is what a client sends on a command connection or on a data
// connection, served by the server's own code over a socket pair. The served tree is a
// directory made fresh for the process and emptied before each input; beside it lies a file
// that no request may change, and nothing may appear beside the tree: the server's openat2
// confinement must hold whatever the names say.
//
// A "150" on the command connection cannot open a data port here (a socket pair has no
// address to listen on), so no thread is started and nothing listens; the data connection's
// requests are fuzzed on their own connection instead. A load ("300") can only start a
// regular file of the tree, and every file there was made by the server with mode 0644, which
// no one may execute; beyond that, the sandbox (support/sandbox.h) lets no program start, no
// network socket open and no file be written outside the process's directory and libFuzzer's
// own.
//
// Options byte: bit 0 the data connection instead of the command connection.
#include <sys/stat.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "dockipd/data.h"
#include "dockipd/options.h"
#include "dockipd/server.h"
#include "dockipd/session.h"
#include "dockipd/tree.h"
#include "support/check.h"
#include "support/sandbox.h"
#include "support/scratch_dir.h"
#include "support/socket_peer.h"

namespace {

const char kSentinel[] = "outside the served tree\n";

struct World {
  World() {
    root = scratch.path() + "/root";
    outside = scratch.path() + "/outside.txt";
    FUZZ_CHECK(::mkdir(root.c_str(), 0755) == 0, "cannot make the tree");
    std::ofstream(outside) << kSentinel;
    options.root = root;
    options.timeout_ms = 100;
    options.load_pace_ms = 10;
    std::string error;
    tree = dockipd::Tree::Open(root, &error);
    FUZZ_CHECK(tree != nullptr, "%s", error.c_str());
    server = std::make_unique<dockipd::Server>(options, *tree);
    fuzz::ConfineTo(scratch.path());
  }
  fuzz::ScratchDir scratch;
  std::string root, outside;
  dockipd::Options options;
  std::unique_ptr<dockipd::Tree> tree;
  std::unique_ptr<dockipd::Server> server;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  fuzz::KeepFuzzerOutputDirs(*argc, *argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World world;
  fuzz::EmptyDir(world.root);
  bool data_connection = false;
  if (size > 0) {
    data_connection = (data[0] & 1) != 0;
    ++data;
    --size;
  }
  {
    fuzz::SocketPeer client(std::string(reinterpret_cast<const char*>(data), size));
    if (data_connection) {
      dockipd::Session session(1, "", "");
      dockipd::ServeDataRequests(*world.server, session, client.code_fd());
    } else {
      // A socket pair has no addresses, as the data session above has none.
      dockipd::ServeCommand(*world.server, client.TakeCodeEnd(), "", "");
    }
    client.Finish();
  }
  FUZZ_CHECK(fuzz::FileContent(world.outside) == kSentinel, "the file beside the tree changed");
  const std::set<std::string> beside = {"root", "outside.txt"};
  FUZZ_CHECK(fuzz::DirEntries(world.scratch.path()) == beside, "something appeared beside the tree");
  return 0;
}
