// Fuzz target: the command dispatch with hostile fields. After one options byte the input is
// packet bodies, one per arrival (support/arrivals.h), split by the call's own field split and
// handed to the line's whole command table, as one call would; a transfer that a reply
// announces runs on a line that brings nothing.
//
// The file commands take their paths from the fields and run as whoever runs the fuzzer (root
// in CI), so the harness lets through only what cannot leave its directory, and the kernel
// stops the rest:
// - the home, work, data-bin and LAN directories of the call are a fresh directory of the
//   process, emptied and laid out anew before each input;
// - only the verbs of the line, clock, call number, transfer, file and listing commands
//   pass (LINEBID LINESTOP VERSION GETCALLNO CWD DATETIME SEND RECV DBIN CBIN DELBIN DIR
//   COPY APPEND DELETE STAT); the program verbs (LOAD EXEC SYSTEM) and the relays (FTP
//   IPCOMM WEB) never do;
// - a field that holds "..", or begins with "/", "\" or "+" (the root base), is refused;
//   the fields the D variants take as whole paths (COPYD and APPENDD field 2, DELETED field
//   1) pass only inside the home directory, which a leading "@" names;
// - a seccomp filter (support/sandbox.h) makes starting a program or opening a network
//   socket fail for the whole process;
// - after each input a file beside the home directory must be as it was, and nothing may
//   have appeared beside it.
//
// Options byte: bit 0 the verbose level, bit 1 no LAN directory (a "*" directory is then a
// name in the work directory), bit 2 the copy of each upload (savexmit).
#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "config/settings.h"
#include "config/startup.h"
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

const char kSentinel[] = "outside the call's directories\n";

// The verbs that pass, by the keyword each must begin with (over the table's compared length).
constexpr const char* kAllowed[] = {"LINEBID", "LINESTOP", "VERSION", "GETCALLN", "CWD",
                                    "DATETIME", "SEND",    "RECV",    "DBIN",     "CBIN",
                                    "DELBIN",   "DIR",     "COPY",    "APPEND",   "DELETE",
                                    "STAT"};
// Never, whatever else the verb begins with.
constexpr const char* kForbidden[] = {"LOAD", "EXEC", "SYSTEM", "FTP", "IPCOMM", "WEB"};

bool Begins(const std::string& text, const char* prefix) {
  return text.compare(0, std::strlen(prefix), prefix) == 0;
}

bool VerbPasses(const std::string& verb) {
  for (const char* f : kForbidden)
    if (Begins(verb, f)) return false;
  for (const char* a : kAllowed)
    if (Begins(verb, a)) return true;
  return false;
}

// The field the verb takes as a whole path, or 0 for none.
size_t WholePathField(const std::string& verb) {
  if (Begins(verb, "COPYD") || Begins(verb, "APPENDD")) return 2;
  if (Begins(verb, "DELETED")) return 1;
  return 0;
}

bool FieldPasses(const std::string& field, bool whole_path, const std::string& home) {
  if (field.find("..") != std::string::npos) return false;
  if (whole_path) return field.compare(0, home.size(), home) == 0;
  return field.empty() || (field[0] != '/' && field[0] != '\\' && field[0] != '+');
}

std::string Content(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::set<std::string> Entries(const std::string& dir) {
  std::set<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (const dirent* e = ::readdir(d)) names.insert(e->d_name);
    ::closedir(d);
  }
  return names;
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
    fuzz::ForbidProgramsAndNetwork();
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

  protocol::LineTimings timings;
  timings.call.receive_pause_ms = 0;
  timings.xmodem.answer_ms = 1000;  // the line never waits
  timings.xmodem.start_ms = 1000;
  timings.copy.lock_attempts = 1;
  timings.copy.lock_pause = std::chrono::milliseconds(0);
  timings.program_wait = std::chrono::milliseconds(0);
  serial::LineOptions line_options;
  line_options.interchardelay = 0;
  serial::CommHandle line =
      serial::comm_attach(std::make_unique<fuzz::MemoryTransport>(std::vector<std::string>{}),
                          line_options);
  protocol::Call call(settings, timings, *line);

  for (const std::string& body : fuzz::SplitArrivals(data, size)) {
    protocol::ParseFields(body, call.fields);
    for (std::string& f : call.fields)
      if (!f.empty() && f[0] == '@') f = home + f.substr(1);
    const std::string& verb = call.fields[0];
    if (!VerbPasses(verb)) continue;
    const size_t whole = WholePathField(verb);
    bool passes = true;
    for (size_t i = 1; i < call.fields.size(); ++i)
      passes = passes && FieldPasses(call.fields[i], i == whole, home);
    if (!passes) continue;

    call.reply = protocol::Reply{};
    call.transfer = protocol::TransferKind::kNone;
    protocol::Dispatch(call);
    FUZZ_CHECK(call.reply.body.size() <= protocol::kReplyMax, "reply of %zu",
               call.reply.body.size());
    (void)protocol::FrameReply(call.reply);
    if (call.transfer != protocol::TransferKind::kNone) protocol::RunTransfer(call, -1);
    if (call.result != 0) break;
  }

  FUZZ_CHECK(Content(world.outside) == kSentinel, "the file beside the home directory changed");
  const std::set<std::string> beside = {".", "..", "home", "outside.txt"};
  FUZZ_CHECK(Entries(world.scratch.path()) == beside, "something appeared beside the home");
  return 0;
}
