#pragma once
// The line thread's main procedure for the terminal modes: direct, IRDA and USB virtual COM
// lines (and modem lines).

#include "protocol/timings.h"

namespace config {
struct Settings;
}

namespace protocol {

// Serves the line with the worker's settings. -1 when the line could not be started (the
// port did not open, or the modem did not initialise); otherwise 0 after the line ended or
// the stop request was seen.
int LineThread(const config::Settings& settings, const LineTimings& timings = {});

}  // namespace protocol
