// Fuzz target: the modem reply reader. The input is what the modem answers, as arrivals
// (support/arrivals.h) after one options byte, on a line that is no serial device (its ring
// and carrier lines read as on, so the wait for a call watches the replies). The three steps
// of a modem line run in turn on it: the initialisation, the wait for a caller's CONNECT and
// the hang-up; each may take the answers meant for another, as a confused modem would give
// them. The modem's times are shrunk to nothing.
//
// Options byte: bit 0 the per-byte read mode, bits 1-2 which initialisation commands are set
// (none: the defaults; one: "ATZ"; both: also a third step).
#include <cstdint>
#include <string>

#include "serial/comm.h"
#include "serial/modem.h"
#include "support/arrivals.h"
#include "support/check.h"
#include "support/memory_transport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const uint8_t options = fuzz::TakeByte(data, size);
  serial::LineOptions line_options;
  line_options.interchardelay = 0;
  line_options.altreadport = (options & 1) != 0;
  line_options.modemline = true;
  serial::CommHandle port = serial::comm_attach(
      std::make_unique<fuzz::MemoryTransport>(fuzz::SplitArrivals(data, size)), line_options);

  serial::ModemTimings timings;
  timings.reply_timeout_ms = 1000;  // the line never waits; a read of 0 ms would read nothing
  timings.command_settle_ms = 0;
  timings.poll_pause_ms = 0;
  timings.polls_after_rings = 3;
  timings.escape_guard_before_ms = 0;
  timings.escape_guard_after_ms = 0;

  const std::string init1 = (options & 2) ? "ATZ" : "";
  const std::string init3 = (options & 4) ? "ATS7=60\r" : "";
  const int init = serial::modem_init(*port, init1, "", init3, timings);
  FUZZ_CHECK(init == 0 || init == -1, "modem_init gave %d", init);

  int taken = 0;
  serial::CallNumbering numbering;
  numbering.take = [&taken] { ++taken; };
  const int wait = serial::modem_wait_call(*port, numbering, timings);
  FUZZ_CHECK(wait == serial::kModemConnected || wait == serial::kModemNoConnect,
             "modem_wait_call gave %d", wait);
  FUZZ_CHECK(taken == (wait == serial::kModemConnected ? 1 : 0),
             "%d call numbers taken for result %d", taken, wait);
  FUZZ_CHECK(serial::modem_hangup(*port, timings) == 0, "modem_hangup failed");
  return 0;
}
