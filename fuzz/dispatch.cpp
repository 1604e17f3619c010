// Fuzz target: the command dispatch with hostile fields. After one options byte the input is
// packet bodies, one per arrival (support/arrivals.h), split by the call's own field split and
// handed to the line's whole command table, as one call would; a transfer that a reply
// announces runs on a line that answers it (a start byte, then ACKs).
//
// The file commands take their paths from the fields and run as whoever runs the fuzzer (root
// in CI). The call is confined by the program's own [access] policy, and the target checks
// that it holds; the kernel makes sure that nothing worse happens if it does not:
// - the home, work, data-bin and LAN directories of the call lie in home/, a directory made
//   fresh for the process, emptied and laid out anew before each input; home/ is the one
//   root (roots=), and the program and relay verbs are disabled (LOAD EXEC SYSTEM FTP IPCOMM
//   WEB). Every other verb and every field passes, "..", "+" and whole paths included; a
//   field beginning with "@" names home/, one beginning with "%" the directory above it;
// - beside home/ lies a file that must be unchanged after each input, whose content must
//   never go out on the line, and nothing may appear beside home/;
// - the sandbox (support/sandbox.h): no program can start and no network socket open, and
//   no file can be written, made or removed outside the process's directory and libFuzzer's
//   own (Landlock).
//
// Options byte: bit 0 the verbose level, bit 1 no LAN directory (a "*" directory is then a
// name in the work directory), bit 2 the copy of each upload (savexmit).
#include <sys/stat.h>

#include <cstdint>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "config/fs_log.h"
#include "config/settings.h"
#include "config/startup.h"
#include "fs/access.h"
#include "protocol/call.h"
#include "protocol/commands.h"
#include "protocol/fields.h"
#include "protocol/handlers.h"
#include "serial/comm.h"
#include "support/arrivals.h"
#include "support/check.h"
#include "support/memory_transport.h"
#include "support/sandbox.h"
#include "support/scratch_dir.h"

namespace {

// A slash inside: no file name, so no listing can bring it onto the line, only the file.
const char kSentinel[] = "outside the roots/not to be read 7f3a9c\n";
// What the terminal's side of the line says during transfers: the start byte of a download
// and the ACK of each block, enough for every transfer an input can ask for.
std::string TerminalAnswers() {
  std::string answers;
  for (int i = 0; i < 200; ++i) answers += std::string("C") + std::string(8, '\x06');
  return answers;
}

void Put(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

struct World {
  World() {
    home = scratch.path() + "/home/";
    outside = scratch.path() + "/outside.txt";
    FUZZ_CHECK(::mkdir(home.c_str(), 0755) == 0, "cannot make the home directory");
    Put(outside, kSentinel);
    fuzz::ConfineTo(scratch.path());
  }
  // The directories and files every input starts with.
  void Lay() const {
    fuzz::EmptyDir(home);
    for (const char* d : {"work", "work/sub", "databin", "lan"})
      ::mkdir((home + d).c_str(), 0755);
    Put(home + "top.txt", "in the home directory\r\n");
    Put(home + "work/a.txt", "a file of the work directory\r\n");
    Put(home + "work/sub/b.txt", "b\r\n");
    Put(home + "lan/l.txt", "on the LAN\r\n");
  }
  fuzz::ScratchDir scratch;
  std::string home, outside;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  fuzz::KeepFuzzerOutputDirs(*argc, *argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const World world;
  world.Lay();
  const std::string& home = world.home;
  const uint8_t options = fuzz::TakeByte(data, size);
  config::Startup().home = home;
  config::Startup().debug_level = (options & 1) ? 2 : 1;
  config::Settings settings;
  settings.workdir = home + "work/";
  settings.databindir = home + "databin/";
  settings.landir = (options & 2) ? "" : home + "lan/";
  settings.savexmit = (options & 4) ? 1 : 0;
  settings.access = config::MakeAccessPolicy(home, "LOAD,EXEC,SYSTEM,FTP,IPCOMM,WEB");

  protocol::LineTimings timings;
  timings.call.receive_pause_ms = 0;
  timings.xmodem.answer_ms = 1000;  // the line never waits
  timings.xmodem.start_ms = 1000;
  timings.copy.lock_attempts = 1;
  timings.copy.lock_pause = std::chrono::milliseconds(0);
  timings.program_wait = std::chrono::milliseconds(0);
  serial::LineOptions line_options;
  line_options.interchardelay = 0;
  auto transport =
      std::make_unique<fuzz::MemoryTransport>(std::vector<std::string>{TerminalAnswers()});
  const fuzz::MemoryTransport& wire = *transport;
  serial::CommHandle line = serial::comm_attach(std::move(transport), line_options);
  protocol::Call call(settings, timings, *line);

  for (const std::string& body : fuzz::SplitArrivals(data, size)) {
    protocol::ParseFields(body, call.fields);
    for (std::string& f : call.fields) {
      if (!f.empty() && f[0] == '@') f = home + f.substr(1);
      else if (!f.empty() && f[0] == '%') f = world.scratch.path() + "/" + f.substr(1);
    }
    call.reply = protocol::Reply{};
    call.transfer = protocol::TransferKind::kNone;
    protocol::Dispatch(call);
    FUZZ_CHECK(call.reply.body.size() <= protocol::kReplyMax, "reply of %zu",
               call.reply.body.size());
    (void)protocol::FrameReply(call.reply);
    if (call.transfer != protocol::TransferKind::kNone) protocol::RunTransfer(call, -1);
    if (call.result != 0) break;
  }

  FUZZ_CHECK(fuzz::FileContent(world.outside) == kSentinel, "the file beside the root changed");
  const std::set<std::string> beside = {"home", "outside.txt"};
  FUZZ_CHECK(fuzz::DirEntries(world.scratch.path()) == beside, "something appeared beside the root");
  FUZZ_CHECK(wire.written().find(kSentinel) == std::string::npos,
             "the file beside the root went out on the line");
  return 0;
}
