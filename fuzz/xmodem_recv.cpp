// Fuzz target: the XMODEM receiver, fed what a terminal sends after an upload was accepted.
// After the options the input is arrivals (support/arrivals.h) on a line whose reads never
// wait. The receiver's promises are checked on the file it writes: a failed transfer leaves
// an earlier file of that name exactly as it was (and no file where there was none), a
// finished one leaves the received file alone in its directory, cut to the announced size,
// or whole blocks without one, and is acknowledged only then.
//
// Options byte: bit 0 1024-byte blocks allowed, bit 1 the per-byte read mode, bit 2 an earlier
// file at the target, bit 3 an announced size in the next two bytes (big-endian).
#include <sys/stat.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "fs/filecopy.h"
#include "protocol/packet.h"
#include "protocol/xmodem.h"
#include "serial/comm.h"
#include "support/arrivals.h"
#include "support/check.h"
#include "support/memory_transport.h"
#include "support/scratch_dir.h"

namespace {

const char kEarlier[] = "the file that was there before the upload\n";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const fuzz::ScratchDir scratch;
  scratch.Clear();
  const uint8_t options = fuzz::TakeByte(data, size);
  long announced = 0;
  if (options & 8) {
    announced = fuzz::TakeByte(data, size) << 8;
    announced |= fuzz::TakeByte(data, size);
  }
  const std::string target = scratch.path() + "/UPLOAD.DAT";
  const bool earlier = (options & 4) != 0;
  if (earlier) {
    std::ofstream(target, std::ios::binary) << kEarlier;
  }

  serial::LineOptions line_options;
  line_options.interchardelay = 0;
  line_options.altreadport = (options & 2) != 0;
  auto transport = std::make_unique<fuzz::MemoryTransport>(fuzz::SplitArrivals(data, size));
  const fuzz::MemoryTransport& wire = *transport;
  serial::CommHandle line = serial::comm_attach(std::move(transport), line_options);
  protocol::XmodemTimings timings;
  timings.answer_ms = 1000;  // the line never waits; a read of 0 ms would read nothing
  timings.start_ms = 1000;

  const int big = (options & 1) ? 1 : 0;
  const int result = protocol::XmRecv(*line, target, big, announced, timings);

  const std::set<std::string> entries = fuzz::DirEntries(scratch.path());
  if (result != 0) {
    FUZZ_CHECK(entries.size() == (earlier ? 1u : 0u), "%zu files left after a failure (%d)",
               entries.size(), result);
    if (earlier)
      FUZZ_CHECK(fuzz::FileContent(target) == kEarlier, "a failed upload (%d) changed the earlier file",
                 result);
    return 0;
  }
  FUZZ_CHECK(entries.size() == 1 && *entries.begin() == "UPLOAD.DAT", "%zu files after the upload",
             entries.size());
  const long got = fs::FileSize(target);
  if (announced > 0)
    FUZZ_CHECK(got <= announced, "%ld bytes kept of %ld announced", got, announced);
  else
    FUZZ_CHECK(got % 128 == 0, "%ld bytes without an announced size", got);
  FUZZ_CHECK(!wire.written().empty() && wire.written().back() == protocol::kAck,
             "the upload ended without its ACK");
  return 0;
}
